#!/usr/bin/env python3
"""ebook-tool serve with books too large or too dense with markers to hold.

Beside the sample book, two files of 2 GiB that are mostly a hole (a few
megabytes on disk):
- sparse.exe: the bare reader, a hole, then the sample book's records;
- dense.exe: the sample book, 800,000 pairs of record markers (an index of
  them would take some 150 MB), a hole, then the sample book's records again.
Served as a library (serve FOLDER) and each on its own (serve BOOK) with
--cache-mb 64: the books' pages are read (and a missing one, which reads the
dense file through), the sample book answers meanwhile, and the server's
peak resident memory (VmHWM) stays within --cache-mb plus a fixed margin.
Bounds are on liveness and on the process's own memory, so they hold on a
slow, busy machine. Linux only: it reads /proc.

Usage: serve_bounds_test.py SOURCE_ROOT WORK_DIR EBOOK_TOOL
"""
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time

src, work, tool = sys.argv[1], sys.argv[2], sys.argv[3:]
sys.dont_write_bytecode = True  # nothing written into the sources
sys.path.insert(0, os.path.join(src, "tests", "support"))
from served_process import get, proc_status, stop as end_server  # noqa: E402
LINE = re.compile(r"serving (.*) at http://127\.0\.0\.1:(\d+)/")
CACHE_MB = 64
MARGIN = 100 * 1000 * 1000  # threads, the page cache's own keeping, an index within its ceiling
SIZE = 2 << 30
MARKER_PAIRS = 800000
failures = []


def check(condition, what):
    print(("ok: " if condition else "FAIL: ") + what)
    if not condition:
        failures.append(what)


def hollow(path, head, tail):
    """A file of SIZE bytes: `head`, a hole, then `tail` at its end."""
    with open(path, "wb") as out:
        out.write(head)
        out.seek(SIZE - len(tail))
        out.write(tail)


shutil.rmtree(work, ignore_errors=True)
folder = os.path.join(work, "library")
os.makedirs(folder)
good = os.path.join(folder, "good.exe")
subprocess.run(tool + ["pack", "--reader", os.path.join(src, "tests/tool/bare-reader.bin"), "--out", good,
                       "--settings", os.path.join(src, "samples/settings.ini"), "--contents",
                       os.path.join(src, "samples/contents.txt"), os.path.join(src, "samples/book")],
               check=True, stdout=subprocess.DEVNULL)
with open(os.path.join(src, "tests/tool/bare-reader.bin"), "rb") as bare, open(good, "rb") as book:
    reader_size = len(bare.read())
    whole = book.read()
records = whole[reader_size:]
hollow(os.path.join(folder, "sparse.exe"), whole[:reader_size], records)
hollow(os.path.join(folder, "dense.exe"), whole + b"#1!#A\xb6!2!#" * MARKER_PAIRS, records)


def read_while_good_answers(port, prefix, name, good_prefix=None):
    """Reads `name`'s home page and a page it lacks on threads of their own
    while the good book's page (below `good_prefix`, if served) is asked for
    in a loop; all must answer."""
    answers = {}

    def ask(path):
        try:
            answers[path] = get(port, path, timeout=120)[0]
        except Exception as error:  # noqa: BLE001 - reported as the outcome
            answers[path] = str(error)

    paths = [prefix + "ebook/index.htm", prefix + "ebook/NO-SUCH-PAGE.HTM"]
    askers = [threading.Thread(target=ask, args=(p,)) for p in paths]
    started = time.time()
    for asker in askers:
        asker.start()
    good_answers, slowest = [], 0.0
    while any(a.is_alive() for a in askers) and time.time() - started < 300:
        if good_prefix is None:
            time.sleep(0.2)
            continue
        asked = time.time()
        try:
            good_answers.append(get(port, good_prefix + "ebook/chapter1.htm", timeout=60)[0])
        except Exception as error:  # noqa: BLE001 - reported as the outcome
            good_answers.append(str(error))
        slowest = max(slowest, time.time() - asked)
    for asker in askers:
        asker.join(timeout=60)
    check(answers.get(paths[0]) == 200, "%s: its home page (%s)" % (name, answers.get(paths[0])))
    check(answers.get(paths[1]) == 404, "%s: a page it lacks (%s)" % (name, answers.get(paths[1])))
    if good_prefix is not None:
        check(good_answers and all(a == 200 for a in good_answers),
              "%s: the good book answered %d times meanwhile, slowest %.2f s (%s)" % (
                  name, len(good_answers), slowest, sorted(set(map(str, good_answers)))))


def serve(args):
    server = subprocess.Popen(tool + ["serve"] + args + ["--port", "0", "--cache-mb", str(CACHE_MB),
                                                         "--index-dir", os.path.join(work, "indexes")],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = server.stdout.readline()
    match = LINE.search(line)
    if not match:
        server.kill()
        raise SystemExit("no address line: %r %s" % (line, server.stderr.read()))
    return server, int(match.group(2))


def stop(server, what):
    peak = proc_status(server.pid, "VmHWM")
    check(peak < (CACHE_MB << 20) + MARGIN, "%s: peak memory %.0f MB (bound %d MB + %d MB)" % (
        what, peak / 1e6, CACHE_MB, MARGIN / 1e6))
    end_server(server)


# The library.
server, port = serve([folder])
try:
    deadline = time.time() + 300
    listed = {"describing": True, "books": []}
    while listed["describing"] and time.time() < deadline and server.poll() is None:
        status, body = get(port, "/api/library")
        listed = json.loads(body) if status == 200 else listed
        time.sleep(0.2)
    ids = {os.path.basename(b["file"]): b["id"] for b in listed["books"]}
    check(set(ids) == {"good.exe", "sparse.exe", "dense.exe"}, "the books listed: %s" % sorted(ids))
    titles = {os.path.basename(b["file"]): b["title"] for b in listed["books"]}
    check(titles.get("dense.exe") == titles.get("good.exe"), "the dense book described by its settings")
    for name in ("sparse.exe", "dense.exe"):
        read_while_good_answers(port, "/books/%s/" % ids.get(name, "none"), name,
                                "/books/%s/" % ids.get("good.exe", "none"))
    stop(server, "serve FOLDER")
finally:
    if server.poll() is None:
        server.kill()
        server.wait()

# Each book on its own.
for name in ("sparse.exe", "dense.exe"):
    server, port = serve([os.path.join(folder, name)])
    try:
        read_while_good_answers(port, "/", name)
        stop(server, "serve " + name)
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()

shutil.rmtree(work, ignore_errors=True)
sys.exit(1 if failures else 0)
