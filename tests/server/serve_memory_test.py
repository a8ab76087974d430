#!/usr/bin/env python3
"""ebook-tool serve under a hostile load: its peak memory stays bounded.

A book of 64 pages that each inflate to 64 MiB of "a" (about 64 KiB stored
each) is served by the tool in a process of its own; 64 clients fetch the 64
pages at once, each reading its page to the end (a client answered 503 waits
as Retry-After says and asks again). Every page must arrive whole, and the
server's peak resident memory (VmHWM) must stay within what the server keeps
(the page cache's bound) plus what it may hold for responses in flight (its
inflation budget), plus 100 MB for the book, the threads and the rest.
Linux only: it reads /proc.

Usage: serve_memory_test.py WORK_DIR MAKE_HOSTILE_BOOK EBOOK_TOOL
"""
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import http.client

sys.dont_write_bytecode = True  # nothing written into the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from served_process import stop  # noqa: E402

PAGES = 64
PAGE_BYTES = 64 << 20
CACHE_BOUND = 512 << 20     # ServerOptions::cache_bytes
INFLIGHT_BUDGET = 256 << 20  # ServerOptions::inflight_bytes
SLACK = 100 * 1000 * 1000
LINE = re.compile(r"serving .* at http://127\.0\.0\.1:(\d+)/")


def peak_resident_bytes(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmHWM for process %d" % pid)


def fetch_whole(port, path, outcome, index):
    """Reads the page in pieces; retries on 503 as Retry-After says."""
    for _ in range(200):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        try:
            connection.request("GET", path)
            response = connection.getresponse()
            if response.status == 503:
                response.read()
                outcome["busy"][index] += 1
                time.sleep(float(response.getheader("Retry-After", "1")))
                continue
            received = 0
            while True:
                piece = response.read(1 << 20)
                if not piece:
                    break
                received += len(piece)
            outcome["result"][index] = (response.status, received)
            return
        except Exception as error:  # noqa: BLE001 - reported as the outcome
            outcome["result"][index] = ("error", str(error))
            return
        finally:
            connection.close()
    outcome["result"][index] = ("still busy", 0)


def main():
    work, make_book, tool = sys.argv[1], sys.argv[2], sys.argv[3:]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    book = os.path.join(work, "book.exe")
    subprocess.run([make_book, "large-pages", str(PAGES), book], check=True)

    out_path = os.path.join(work, "out")
    with open(out_path, "w") as out, open(os.path.join(work, "err"), "w") as err:
        server = subprocess.Popen(tool + ["serve", book, "--port", "0"], stdout=out, stderr=err)
    failures = []
    try:
        port = None
        while True:  # its line, or its end, however long a busy machine takes
            with open(out_path) as out:
                match = LINE.search(out.read())
            if match:
                port = int(match.group(1))
                break
            if server.poll() is not None:
                break
            time.sleep(0.05)
        if port is None:
            print("FAIL: the server printed no line")
            return 1

        outcome = {"result": [None] * PAGES, "busy": [0] * PAGES}
        clients = [threading.Thread(target=fetch_whole, args=(port, "/ebook/P%d.HTM" % (i + 1), outcome, i))
                   for i in range(PAGES)]
        started = time.monotonic()
        for client in clients:
            client.start()
        for client in clients:
            client.join()
        seconds = time.monotonic() - started

        for i, result in enumerate(outcome["result"]):
            if result != (200, PAGE_BYTES):
                failures.append("P%d.HTM: %r" % (i + 1, result))
        peak = peak_resident_bytes(server.pid)
        bound = CACHE_BOUND + INFLIGHT_BUDGET + SLACK
        print("64 pages of 64 MiB at once: %.1f s, %d answers 503 on the way, server peak %d MiB (bound %d MiB)"
              % (seconds, sum(outcome["busy"]), peak >> 20, bound >> 20))
        if peak > bound:
            failures.append("peak resident memory %d MiB over the bound %d MiB" % (peak >> 20, bound >> 20))
    finally:
        stop(server)
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("serve memory: all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
