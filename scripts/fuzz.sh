#!/usr/bin/env bash
# Runs one fuzz target for as long as asked, under ASan and UBSan:
#
#   scripts/fuzz.sh TARGET SECONDS [SANITIZED_BUILD]
#
# TARGET: a fuzz target of tests/fuzz (title_text_fuzz, gnome_follow_fuzz and the
# others). It starts from the seeds in tests/fuzz/seeds/TARGET and
# what earlier runs found (SANITIZED_BUILD/fuzz-corpus/TARGET). An input that
# crashes or breaks a promise of the report is saved as
# SANITIZED_BUILD/fuzz-corpus/TARGET-crash-* and the script fails; run the
# target on that file to see it again.
#
# Without SANITIZED_BUILD the sanitizer build build-sanitized is made or
# brought up to date first (needs clang and libclang-rt-14-dev: scripts/install-deps.sh test).
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -lt 2 ]; then
  echo "usage: $0 TARGET SECONDS [SANITIZED_BUILD]" >&2
  exit 2
fi
target="$1" seconds="$2"
if [ $# -ge 3 ]; then
  build="$3"
else
  build="$source_dir/build-sanitized"
  cmake -S "$source_dir" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DWINDOWS_LIST_SANITIZE=ON -DWINDOWS_LIST_WINDOWS_BUILDS=OFF > /dev/null
  cmake --build "$build" --target "$target" -j 2 > /dev/null
fi
corpus="$build/fuzz-corpus/$target"
mkdir -p "$corpus"
# Wayland inputs stay below what a socket holds: the input is sent at once.
exec "$build/tests/fuzz/$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
  -artifact_prefix="$corpus-" -print_final_stats=1 "$corpus" "$source_dir/tests/fuzz/seeds/$target"
