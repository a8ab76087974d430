#!/usr/bin/env python3
"""Runs a command with its standard output and/or standard error on a
pseudo-terminal and saves every byte the terminal received.

Usage: pty_run.py [--stdout FILE] [--stderr FILE] TRANSCRIPT COMMAND...
A stream given a FILE goes there instead of the terminal. Exits with the
command's status.

With --screen FILE... instead, prints what a terminal would show for the
bytes of those files written one after another: a carriage return goes back
to the line's start, a TAB to the next of every eighth column, and later
characters overwrite, trailing blanks dropped
(a last line wiped to blanks is no line). With --text FILE..., everything
that was written, overwritten or not, without the escape sequences.
"""
import fcntl
import os
import select
import struct
import subprocess
import sys
import termios
import time


def terminal_actions(data: bytes):
    """The characters and cursor moves in the bytes a terminal received.
    Wine's console writes through escape sequences (a blank as "erase to the
    end, one column on", the cursor hidden around each character), so the
    few it uses are understood; other sequences move nothing."""
    text = data.decode("utf-8", errors="replace")
    i = 0
    while i < len(text):
        ch = text[i]
        if ch == "\x1b" and i + 1 < len(text) and text[i + 1] == "[":
            j = i + 2
            while j < len(text) and not ("@" <= text[j] <= "~"):
                j += 1
            params, final = text[i + 2:j], text[j] if j < len(text) else ""
            number = int(params) if params.isdigit() else None
            if final == "C":
                yield ("forward", number or 1)
            elif final == "D":
                yield ("back", number or 1)
            elif final == "G":
                yield ("column", (number or 1) - 1)
            elif final == "K" and params in ("", "0"):
                yield ("erase", None)
            i = j + 1
        elif ch == "\x1b" and i + 1 < len(text) and text[i + 1] == "]":
            end = text.find("\x07", i)
            i = len(text) if end < 0 else end + 1
        else:
            yield ("char", ch)
            i += 1


def screen(data: bytes) -> str:
    lines, line, col = [], [], 0
    for action, value in terminal_actions(data):
        if action == "char" and value == "\n":
            lines.append("".join(line).rstrip(" "))
            line, col = [], 0
        elif action == "char" and value == "\r":
            col = 0
        elif action == "char" and value == "\t":
            col = (col // 8 + 1) * 8
        elif action == "char":
            line.extend(" " * (col + 1 - len(line)))
            line[col] = value
            col += 1
        elif action == "forward":
            col += value
        elif action == "back":
            col = max(0, col - value)
        elif action == "column":
            col = value
        elif action == "erase":
            del line[col:]
    if "".join(line).strip(" "):  # an unfinished line left with text on it
        lines.append("".join(line).rstrip(" "))
    return "".join(l + "\n" for l in lines)


def text(data: bytes) -> str:
    """Everything written, as text: moves forward as blanks, other sequences
    dropped."""
    out = []
    for action, value in terminal_actions(data):
        if action == "char":
            out.append(value)
        elif action == "forward":
            out.append(" " * value)
    return "".join(out)


def main(argv):
    if argv and argv[0] in ("--screen", "--text"):
        data = b"".join(open(path, "rb").read() for path in argv[1:])
        sys.stdout.write((screen if argv[0] == "--screen" else text)(data))
        return 0
    files = {}
    while argv and argv[0] in ("--stdout", "--stderr"):
        files[argv[0]] = argv[1]
        argv = argv[2:]
    transcript, command = argv[0], argv[1:]
    master, slave = os.openpty()
    # A wide terminal: Wine's console breaks lines at the terminal's width
    # itself, and no line here should be broken.
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 1000, 0, 0))
    opened = {k: open(v, "wb") for k, v in files.items()}
    child = subprocess.Popen(
        command,
        stdin=slave,
        stdout=opened.get("--stdout", slave),
        stderr=opened.get("--stderr", slave),
        close_fds=True,
    )
    os.close(slave)
    # Read until every holder of the terminal's other end has closed it (EIO).
    # Wine's console process writes for the command and may end after it, so
    # the command's end alone is not the end; a helper that keeps the terminal
    # open for longer ends the reading after a quiet second.
    received = bytearray()
    ended_at = None
    while True:
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                break
            received += chunk
            if ended_at is not None:
                ended_at = time.monotonic()
            continue
        if ended_at is None and child.poll() is not None:
            ended_at = time.monotonic()
        if ended_at is not None and time.monotonic() - ended_at > 1.0:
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
