#!/usr/bin/env python3
"""Runs a command with its standard output and/or standard error on a
pseudo-terminal and saves every byte the terminal received.

Usage: pty_run.py [--stdout FILE] [--stderr FILE] TRANSCRIPT COMMAND...
A stream given a FILE goes there instead of the terminal. Exits with the
command's status.

With --screen FILE... instead, prints what a terminal would show for the
bytes of those files written one after another: a carriage return goes back
to the line's start and later characters overwrite, trailing blanks dropped
(a last line wiped to blanks is no line).
"""
import os
import select
import subprocess
import sys


def screen(data: bytes) -> str:
    lines, line, col = [], [], 0
    for ch in data.decode("utf-8", errors="replace"):
        if ch == "\n":
            lines.append("".join(line).rstrip(" "))
            line, col = [], 0
        elif ch == "\r":
            col = 0
        else:
            if col < len(line):
                line[col] = ch
            else:
                line.append(ch)
            col += 1
    if "".join(line).strip(" "):  # an unfinished line left with text on it
        lines.append("".join(line).rstrip(" "))
    return "".join(l + "\n" for l in lines)


def main(argv):
    if argv and argv[0] == "--screen":
        data = b"".join(open(path, "rb").read() for path in argv[1:])
        sys.stdout.write(screen(data))
        return 0
    files = {}
    while argv and argv[0] in ("--stdout", "--stderr"):
        files[argv[0]] = argv[1]
        argv = argv[2:]
    transcript, command = argv[0], argv[1:]
    master, slave = os.openpty()
    opened = {k: open(v, "wb") for k, v in files.items()}
    child = subprocess.Popen(
        command,
        stdin=slave,
        stdout=opened.get("--stdout", slave),
        stderr=opened.get("--stderr", slave),
        close_fds=True,
    )
    os.close(slave)
    # Read until the command has ended and the terminal has nothing more: a
    # helper process (Wine's server) may keep the other end open for longer.
    received = bytearray()
    while True:
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: every holder of the other end has closed it
                chunk = b""
            if chunk:
                received += chunk
                continue
            break
        if child.poll() is not None:
            break
    status = child.wait()
    for f in opened.values():
        f.close()
    os.close(master)
    with open(transcript, "wb") as f:
        f.write(received)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
