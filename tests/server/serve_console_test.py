#!/usr/bin/env python3
"""ebook-tool serve run in a terminal, as a user runs it.

The book lies under a Chinese folder and file name; the command runs on a
pseudo-terminal, so its line reaches a console (under Wine: Wine's console,
with the Chinese code page 936) and Ctrl+C is typed as a user types it (the
terminal turns it into SIGINT; Wine turns that into the console's Ctrl+C
event). Checks the printed line, a page and the web reader fetched over
loopback, and a clean stop: status 0, "stopped", and the port closed.

Usage: serve_console_test.py SOURCE_DIR WORK_DIR COMMAND...
       (COMMAND: the tool, or the emulator and the tool)
"""
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import time
import urllib.error
import urllib.request

ANY_LINE = re.compile(r"serving.*\n")
LINE = re.compile(r"serving (.*) at http://127\.0\.0\.1:(\d+)/\n")
# What a console adds around text: cursor movement, showing and hiding.
CONSOLE_CODES = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|\r")

failures = []


def fail(message):
    print("FAIL: " + message)
    failures.append(message)


def fetch(url):
    # No time limit of its own: the server answers or closes; a hang is the test's TIMEOUT.
    with urllib.request.urlopen(url) as response:
        return response.status, response.headers.get("Content-Type", ""), response.read()


class Terminal:
    """A command on a pseudo-terminal of its own; collects what it shows."""

    def __init__(self, argv, cwd):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execvp(argv[0], argv)
        self.shown = b""
        self.ended = False

    def text(self):
        return CONSOLE_CODES.sub(b"", self.shown).decode("utf-8", "replace")

    def read_until(self, pattern):
        """Reads until `pattern` shows or the command ends, however long a busy machine takes."""
        while True:
            match = pattern.search(self.text())
            if match:
                return match
            if not self._read(0.1):
                break
        return pattern.search(self.text())

    def _read(self, seconds):
        ready, _, _ = select.select([self.fd], [], [], seconds)
        if not ready:
            return True
        try:
            data = os.read(self.fd, 4096)
        except OSError:  # the other end has closed: the command ended
            return False
        self.shown += data
        return bool(data)

    def type(self, data):
        os.write(self.fd, data)

    def wait(self, seconds=None):
        """The exit status; None if the command still runs after `seconds` (None: waits for its end)."""
        end = None if seconds is None else time.monotonic() + seconds
        while end is None or time.monotonic() < end:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.ended = True
                self._read(0.2)
                return os.waitstatus_to_exitcode(status)
            self._read(0.1)
        return None

    def kill(self):
        if not self.ended:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
            self.ended = True


def main():
    src, work, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    shutil.rmtree(work, ignore_errors=True)
    folder = os.path.join(work, "书架")
    os.makedirs(folder)
    book = os.path.join(folder, "春江花月夜.exe")
    subprocess.run(command + ["pack", "--reader", os.path.join(src, "tests/tool/bare-reader.bin"), "--out", book,
                              "--settings", os.path.join(src, "samples/settings.ini"),
                              "--contents", os.path.join(src, "samples/contents.txt"),
                              os.path.join(src, "samples/book")],
                   check=True, stdout=subprocess.DEVNULL)

    terminal = Terminal(command + ["serve", book, "--port", "0"], work)
    try:
        if not terminal.read_until(ANY_LINE):
            fail("no line (status %s): %r" % (terminal.wait(1), terminal.text()))
            return
        line = LINE.search(terminal.text())
        if not line:
            fail("the line: %r" % terminal.text())
            return
        if line.group(1) != "春江花月夜":
            fail("the title on the console: %r" % line.group(1))
        base = "http://127.0.0.1:%s/" % line.group(2)

        status, kind, body = fetch(base)
        if status != 200 or not kind.startswith("text/html"):
            fail("the web reader: %s %s" % (status, kind))
        with open(os.path.join(src, "samples/book/chapter1.htm"), "rb") as f:
            chapter = f.read()
        status, kind, body = fetch(base + "ebook/CHAPTER1.HTM")
        if status != 200 or not kind.startswith("text/html") or body != chapter:
            fail("a page: %s %s, %d bytes of %d" % (status, kind, len(body), len(chapter)))

        terminal.type(b"\x03")  # Ctrl+C
        print("Ctrl+C typed; waiting for the server to end", flush=True)  # the last line if it never does
        status = terminal.wait()
        if status != 0:
            fail("status %s after Ctrl+C" % status)
        if not terminal.text().endswith("stopped\n"):
            fail("no 'stopped' after Ctrl+C: %r" % terminal.text())
        try:
            fetch(base)
            fail("the port still answers after the stop")
        except (urllib.error.URLError, ConnectionError):
            pass
    finally:
        terminal.kill()


if __name__ == "__main__":
    main()
    if not failures:
        print("serve in a terminal: all checks passed")
    sys.exit(1 if failures else 0)
