"""The Windows release: a 32-bit console executable that needs only Windows' own DLLs.

Usage: windows_binary_test.py RELEASE_EXE TEST_EXE [--run-release]
(RELEASE_EXE is the i686 build, TEST_EXE the x86_64 build the other tests run.)
With --run-release it runs the 32-bit build under wine32 instead, and reports
itself skipped (exit 77) where the kernel runs no 32-bit code.
"""

import os
import subprocess
import sys
import tempfile
import unittest

# The DLLs every Windows has: anything else would have to be shipped beside the program.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "msvcrt.dll"}

RELEASE_EXE, TEST_EXE = sys.argv[1], sys.argv[2]


def pe_header(path):
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", path], capture_output=True,
                          text=True, check=True).stdout
    dlls = {line.split(":", 1)[1].strip().lower() for line in dump.splitlines()
            if line.strip().startswith("DLL Name:")}
    fields = {}
    for line in dump.splitlines():
        parts = line.split(None, 1)
        if len(parts) == 2:
            fields.setdefault(parts[0], parts[1].strip())
    return fields, dlls


class WindowsBinary(unittest.TestCase):
    def test_release_is_a_32_bit_console_program_with_system_imports_only(self):
        fields, dlls = pe_header(RELEASE_EXE)
        self.assertEqual(fields["Magic"], "010b\t(PE32)")
        self.assertTrue(fields["Subsystem"].endswith("(Windows CUI)"), fields["Subsystem"])
        self.assertIn("user32.dll", dlls)
        self.assertLessEqual(dlls, SYSTEM_DLLS)

    def test_test_build_is_the_same_program_for_64_bit(self):
        fields, dlls = pe_header(TEST_EXE)
        self.assertEqual(fields["Magic"], "020b\t(PE32+)")
        self.assertTrue(fields["Subsystem"].endswith("(Windows CUI)"), fields["Subsystem"])
        self.assertLessEqual(dlls, SYSTEM_DLLS)


# A complete i386 Linux program that only calls exit(0): if the kernel runs it,
# it runs 32-bit code, and Wine could run the 32-bit release itself.
_EXIT_ZERO_I386 = bytes.fromhex(
    "7f454c46010101000000000000000000"  # ELF, 32-bit, little endian
    "02000300010000005480040834000000"  # executable, i386, entry 0x08048054
    "00000000000000003400200001000000"  # one program header
    "00000000"
    "01000000000000000080040800800408"  # PT_LOAD at 0x08048000
    "5c0000005c0000000500000000100000"
    "31c040cd80"                        # xor eax,eax; inc eax; int 0x80 (exit, ebx=0)
    "000000")


def kernel_runs_32_bit_code():
    with tempfile.NamedTemporaryFile(delete=False) as program:
        program.write(_EXIT_ZERO_I386)
    os.chmod(program.name, 0o755)
    try:
        return subprocess.run([program.name]).returncode == 0
    except OSError:
        return False
    finally:
        os.unlink(program.name)


def run_release():
    """Runs the 32-bit release itself, where this machine can; exit 77 means skipped."""
    if not kernel_runs_32_bit_code():
        print("SKIPPED: this kernel does not run 32-bit code, so the 32-bit release cannot run here")
        return 77
    wine32 = "/usr/lib/wine/wine"
    if not os.path.exists(wine32):
        print("SKIPPED: wine32 is not installed")
        return 77
    run = subprocess.run([wine32, RELEASE_EXE], capture_output=True,
                         env=dict(os.environ, WINEDEBUG="-all"), timeout=120)
    ok = run.returncode == 0 and run.stdout.startswith(b"Quorbelin Drovenik\r\nIdle time: ")
    print(f"status {run.returncode}, report {run.stdout[:200]!r}")
    return 0 if ok else 1


if __name__ == "__main__":
    if len(sys.argv) > 3 and sys.argv[3] == "--run-release":
        sys.exit(run_release())
    unittest.main(argv=sys.argv[:1])
