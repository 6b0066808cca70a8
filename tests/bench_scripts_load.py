"""Every benchmark script loads: its imports, from tests/e2e among others,
still name what is there. The benchmarks themselves are run by hand, so a
renamed helper would otherwise go unseen until someone measures.

    bench_scripts_load.py BENCH_DIR
"""

import importlib.util
import sys
from pathlib import Path


def main(bench_dir):
    failures = []
    sys.path.insert(0, str(bench_dir))  # as when a script is run from there
    for script in sorted(Path(bench_dir).glob("*.py")):
        loader_of = importlib.util.spec_from_file_location(f"bench_{script.stem}", script)
        try:
            loader_of.loader.exec_module(importlib.util.module_from_spec(loader_of))
        except Exception as error:  # noqa: BLE001: every kind of failure is reported
            failures.append(f"{script.name}: {type(error).__name__}: {error}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
