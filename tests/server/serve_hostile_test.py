#!/usr/bin/env python3
"""ebook-tool serve FOLDER with hostile files in the folder.

- A book whose page picture "pic.bmp" holds the 58-byte Radiance picture
  that made an older picture decoder loop forever: 300 clients ask for its
  EPUB at once, and meanwhile the library's other book answers every time;
  every one of the 300 gets an answer (the EPUB, or 503 to come back).
- A 2 GiB sparse file that looks like a book (a small book's records after a
  hole): described and opened with the server's peak resident memory within
  --cache-mb plus a fixed margin.
- 5,000 other files beside the books: the idle library uses under 1 % of a
  core (its CPU time over a window, from /proc).
- Ctrl+C stops the server, with clients still waiting.
Bounds are on liveness and on the process's own CPU time and memory, so they
hold on a slow, busy machine. Linux only: it reads /proc.

Usage: serve_hostile_test.py SOURCE_ROOT WORK_DIR EBOOK_TOOL
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

src, work, tool = sys.argv[1], sys.argv[2], sys.argv[3:]
sys.dont_write_bytecode = True  # nothing written into the sources
sys.path.insert(0, os.path.join(src, "tests", "support"))
from served_process import get, proc_status  # noqa: E402
LINE = re.compile(r"serving (\d+) books at http://127\.0\.0\.1:(\d+)/")
CACHE_MB = 64
MARGIN = 200 * 1000 * 1000  # threads, the index of a 2 GiB file, the rest
SPARSE_SIZE = 2 << 30
OTHER_FILES = 5000
CLIENTS = 300
failures = []

ENDLESS_RADIANCE = (b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 8\n\x02\x02\x00\x08").ljust(58, b"\0")


def check(condition, what):
    print(("ok: " if condition else "FAIL: ") + what)
    if not condition:
        failures.append(what)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def pack(out, book_dir):
    subprocess.run(tool + ["pack", "--reader", os.path.join(src, "tests/tool/bare-reader.bin"), "--out", out,
                           "--settings", os.path.join(src, "samples/settings.ini"), "--contents",
                           os.path.join(src, "samples/contents.txt"), book_dir],
                   check=True, stdout=subprocess.DEVNULL)


shutil.rmtree(work, ignore_errors=True)
folder = os.path.join(work, "library")
os.makedirs(os.path.join(folder, "others"))
good = os.path.join(folder, "good.exe")
pack(good, os.path.join(src, "samples/book"))
bad_dir = os.path.join(work, "bad-book")
shutil.copytree(os.path.join(src, "samples/book"), bad_dir)
with open(os.path.join(bad_dir, "pic.bmp"), "wb") as out:
    out.write(ENDLESS_RADIANCE)
with open(os.path.join(bad_dir, "index.htm"), "ab") as out:
    out.write(b'<img src="pic.bmp">')
pack(os.path.join(folder, "bad.exe"), bad_dir)
# The sparse one: the bare reader, a hole, then the good book's records.
with open(os.path.join(src, "tests/tool/bare-reader.bin"), "rb") as bare, open(good, "rb") as book:
    reader_size = len(bare.read())
    whole = book.read()
with open(os.path.join(folder, "sparse.exe"), "wb") as out:
    out.write(whole[:reader_size])
    out.seek(SPARSE_SIZE - (len(whole) - reader_size))
    out.write(whole[reader_size:])
for n in range(OTHER_FILES):
    with open(os.path.join(folder, "others", "file%04d.txt" % n), "wb") as out:
        out.write(b"not a book %d\n" % n)

# The full-text indexes go to a folder of the test's own, not the user's cache.
server = subprocess.Popen(tool + ["serve", folder, "--port", "0", "--cache-mb", str(CACHE_MB),
                                  "--index-dir", os.path.join(work, "indexes")],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
try:
    line = server.stdout.readline()
    match = LINE.search(line)
    if not match:
        raise SystemExit("no address line: %r %s" % (line, server.stderr.read()))
    port = int(match.group(2))
    check(match.group(1) == "3", "three books found among %d other files (%s)" % (OTHER_FILES, line.strip()))

    def library():
        status, body = get(port, "/api/library")
        return json.loads(body) if status == 200 else {"describing": True, "books": []}

    deadline = time.time() + 120
    listed = library()
    while listed["describing"] and time.time() < deadline:
        time.sleep(0.2)
        listed = library()
    check(not listed["describing"], "every book described")
    ids = {os.path.basename(b["file"]): b["id"] for b in listed["books"]}
    check(set(ids) == {"good.exe", "bad.exe", "sparse.exe"}, "the books listed: %s" % sorted(ids))

    # Idle: nobody asks anything, and the background indexing of the three
    # books is over (awaited while the server works on it).
    def indexing_over():
        status, body = get(port, "/api/status")
        indexing = json.loads(body).get("indexing") if status == 200 else {"working": True}
        return indexing is None or (not indexing["working"] and
                                    indexing["indexed"] + indexing["failed"] >= indexing["books"])
    while not indexing_over() and server.poll() is None:
        time.sleep(0.5)
    check(indexing_over(), "the background indexing ended")
    # Work the server finishes once (the indexes' last writes) may still run
    # for a while: a window is taken again, up to a minute, until one is
    # idle; a periodic cost shows in every window and fails.
    windows = []
    for _ in range(6):
        before, start = cpu_seconds(server.pid), time.time()
        time.sleep(10)
        windows.append((cpu_seconds(server.pid) - before) / (time.time() - start))
        if windows[-1] < 0.01:
            break
    used = windows[-1]
    check(used < 0.01, "the idle library over %d files uses %.2f %% of a core (under 1 %%; windows: %s)" % (
        OTHER_FILES, 100 * used, ", ".join("%.2f %%" % (100 * w) for w in windows)))

    # The sparse book opened, its home page read.
    status, _ = get(port, "/books/%s/" % ids.get("sparse.exe", "none"), timeout=120)
    check(status in (200, 302, 303), "the sparse book opens (%d)" % status)
    peak = proc_status(server.pid, "VmHWM")
    check(peak < (CACHE_MB << 20) + MARGIN,
          "peak memory %.0f MB with a 2 GiB book (bound %d MB + %d MB)" % (peak / 1e6, CACHE_MB, MARGIN / 1e6))
    print("peak resident memory: %.0f MB" % (peak / 1e6))

    # 300 clients ask for the bad book's EPUB; the good book keeps answering.
    answers = {}
    lock = threading.Lock()

    def ask(index):
        try:
            status, body = get(port, "/books/%s/book.epub" % ids.get("bad.exe", "none"), timeout=120)
            outcome = (status, body[:4] == b"PK\x03\x04")
        except Exception as error:  # noqa: BLE001 - reported as the outcome
            outcome = ("error", str(error))
        with lock:
            answers[index] = outcome

    clients = [threading.Thread(target=ask, args=(i,)) for i in range(CLIENTS)]
    started = time.time()
    for client in clients:
        client.start()
    good_answers, slowest = 0, 0.0
    while any(c.is_alive() for c in clients) and time.time() - started < 120:
        asked = time.time()
        status, _ = get(port, "/books/%s/" % ids.get("good.exe", "none"), timeout=60)
        slowest = max(slowest, time.time() - asked)
        good_answers += status in (200, 302, 303)
    for client in clients:
        client.join(timeout=60)
    print("EPUB answers after %.1f s: %s; the good book answered %d times, slowest %.2f s" % (
        time.time() - started, {str(k): list(answers.values()).count(k) for k in set(answers.values())},
        good_answers, slowest))
    check(len(answers) == CLIENTS, "every client of the bad EPUB answered (%d of %d)" % (len(answers), CLIENTS))
    check(all(a in ((200, True), (503, False)) for a in answers.values()), "each got the EPUB or 503")
    check(any(a == (200, True) for a in answers.values()), "the bad book's EPUB was made")
    check(good_answers > 0, "the other book answered meanwhile")
    status, body = get(port, "/books/%s/book.epub" % ids.get("bad.exe", "none"))
    check(status == 200 and body[:4] == b"PK\x03\x04", "the EPUB once made is served")

    # Ctrl+C with clients waiting on the bad EPUB again.
    waiting = [threading.Thread(target=ask, args=(CLIENTS + i,)) for i in range(20)]
    for client in waiting:
        client.start()
    asked = time.time()
    server.send_signal(signal.SIGINT)
    try:
        server.wait(timeout=20)
        print("stopped %.2f s after Ctrl+C" % (time.time() - asked))
        check(server.returncode == 0, "Ctrl+C stops the server (status %s)" % server.returncode)
    except subprocess.TimeoutExpired:
        check(False, "Ctrl+C stops the server")
finally:
    if server.poll() is None:
        server.kill()
        server.wait()

shutil.rmtree(work, ignore_errors=True)
sys.exit(1 if failures else 0)
