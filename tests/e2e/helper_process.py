"""The helper programs of the end-to-end tests and benchmarks (window makers,
input injectors, stand-in shells): each says "ready" once what it was asked
for is there, may then take commands, one a line, each answered with a line,
and ends on "quit" or at the end of its input. The helpers bound their own
waits, so reading an answer never hangs for long.
"""

import select
import subprocess


class HelperProcess:
    def __init__(self, argv, env, stderr=None):
        self.process = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=stderr, text=True)
        try:
            self.expect("ready")
        except BaseException:
            self.process.kill()
            self.process.wait()
            raise

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def expect(self, answer):
        line = self.process.stdout.readline().rstrip("\n")
        if line != answer:
            raise RuntimeError(f"{self.process.args[0]}: {line!r} instead of {answer!r}")

    def answers_within(self, seconds):
        """Whether an answer comes within `seconds`. A helper answers each
        command with one line, so none of the next answer is already buffered."""
        return bool(select.select([self.process.stdout], [], [], seconds)[0])

    def ask(self, command, answer):
        self.send(command)
        self.expect(answer)

    def close(self):
        try:
            self.process.communicate("quit\n" if self.process.poll() is None else None,
                                     timeout=30)
        except (BrokenPipeError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()
