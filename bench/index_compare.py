#!/usr/bin/env python3
"""The library's search over HTTP beside kiwix-serve's, on the same pages.

Usage: index_compare.py DUMP_DIR WORK_DIR INDEX_DIR [RUNS] -- TOOL...

DUMP_DIR is what index_bench writes with EBOOK_INDEX_BENCH_DUMP: the books
in books/, each book's pages as UTF-8 HTML in html/bN/, and
planted-NAME.txt for each query (the query, then its planted pages).

Ours: `TOOL serve DUMP_DIR/books --index-dir INDEX_DIR` (index_bench has
built the indexes there), each query RUNS times (first page of 20 results,
ranked, with snippets), p50 and p99 in ms, then paged to the end to count the
planted pages found; then the server's peak memory while 8 clients search at
once for 20 s, against its --cache-mb.

kiwix: each book becomes one ZIM file with its own full-text index
(zimwriterfs, Xapian inside), as each of our books has its own index;
kiwix-serve serves them all and each query is searched across all of them,
measured as ours. Also reported: the time to make the ZIM files, their size,
and the size of their indexes (the same ZIM files made without one,
subtracted).
"""
import json
import os
import re
import socket
import struct
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request
import zlib


def png_48():
    """A blank 48x48 PNG, which zimwriterfs asks for."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    raw = b"".join(b"\0" + b"\xff" * 48 * 3 for _ in range(48))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 48, 48, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def make_zims(html_root, out_dir, with_index):
    os.makedirs(out_dir, exist_ok=True)
    start = time.monotonic()
    for book in sorted(os.listdir(html_root)):
        folder = os.path.join(html_root, book)
        with open(os.path.join(folder, "illustration.png"), "wb") as f:
            f.write(png_48())
        command = ["zimwriterfs", "-w", "P0.html", "-I", "illustration.png", "-l", "zho", "-t", book,
                   "-d", "bench", "-c", "bench", "-p", "bench", "-n", book]
        if not with_index:
            command.append("-j")
        subprocess.run(command + [folder, os.path.join(out_dir, book + ".zim")], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seconds = time.monotonic() - start
    size = sum(os.path.getsize(os.path.join(out_dir, f)) for f in os.listdir(out_dir))
    return seconds, size


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fetch(url):
    with urllib.request.urlopen(url, timeout=120) as answer:
        return answer.read().decode("utf-8", "replace")


def percentile(times, share):
    times = sorted(times)
    return times[min(len(times) - 1, len(times) * share // 100)]


def timed(url, runs):
    times = []
    for _ in range(runs):
        start = time.monotonic()
        fetch(url)
        times.append((time.monotonic() - start) * 1000)
    return percentile(times, 50), percentile(times, 99)


def queries(dump):
    for name in ("cjk1", "cjk2", "cjk4", "latin"):
        with open(os.path.join(dump, f"planted-{name}.txt"), encoding="utf-8") as f:
            lines = f.read().split("\n")
        yield name, lines[0], {line for line in lines[1:] if line}


def wait_until(test):
    """Liveness, however slow the machine: up to 10 minutes."""
    for _ in range(1200):
        try:
            if test():
                return
        except OSError:
            pass
        time.sleep(0.5)
    raise SystemExit("the server never answered")


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def ours(dump, index_dir, runs, tool):
    books = os.path.join(dump, "books")
    cache_mb = 64
    port = free_port()
    server = subprocess.Popen(tool + ["serve", books, "--port", str(port), "--index-dir", index_dir,
                                      "--cache-mb", str(cache_mb)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    base = f"http://127.0.0.1:{port}"
    try:
        count = len(os.listdir(books))

        def indexed():
            status = json.loads(fetch(base + "/api/status"))
            return not status["describing"] and status["indexing"]["indexed"] == count

        wait_until(indexed)
        cards = json.loads(fetch(base + "/api/library"))["books"]
        stem = {card["id"]: card["file"].rsplit(".", 1)[0] for card in cards}
        print(f"ours: serving {count} books, {rss_kb(server.pid) / 1024:.0f} MB before any search", flush=True)
        for name, query, planted in queries(dump):
            url = base + "/api/search?" + urllib.parse.urlencode({"q": query})
            p50, p99 = timed(url, runs)
            found, page, total = set(), 1, 0
            while True:
                answer = json.loads(fetch(url + f"&page={page}"))
                total = answer["total"]
                for result in answer["results"]:
                    found.add(f"{stem[result['book']]}/{result['entry']}")
                if not answer["results"] or page * answer["pageSize"] >= total:
                    break
                page += 1
            print(f"ours {name}: p50 {p50:.1f} ms, p99 {p99:.1f} ms, {total} results, "
                  f"recall {len(found & planted)}/{len(planted)}", flush=True)
        # Eight clients at once, every query in turn, pages 1 to 3.
        stop = time.monotonic() + 20
        urls = [base + "/api/search?" + urllib.parse.urlencode({"q": q, "page": p})
                for _, q, _ in queries(dump) for p in (1, 2, 3)]
        answered, failed = [0], [0]

        def client(n):
            i = n
            while time.monotonic() < stop:
                try:
                    fetch(urls[i % len(urls)])
                    answered[0] += 1
                except OSError:
                    failed[0] += 1
                i += 1

        clients = [threading.Thread(target=client, args=(n,)) for n in range(8)]
        for c in clients:
            c.start()
        peak = 0
        while any(c.is_alive() for c in clients):
            peak = max(peak, rss_kb(server.pid))
            time.sleep(0.1)
        print(f"ours, 8 clients searching for 20 s: {answered[0]} answers, {failed[0]} failed, peak memory "
              f"{peak / 1024:.0f} MB (--cache-mb {cache_mb}; target {cache_mb + 100} MB); the server "
              f"{'runs' if server.poll() is None else 'ended with status %d' % server.returncode}", flush=True)
    finally:
        server.terminate()
        server.wait()


def kiwix(dump, work, runs):
    html_root = os.path.join(dump, "html")
    text_bytes = sum(os.path.getsize(os.path.join(r, f)) for r, _, fs in os.walk(html_root)
                     for f in fs if f.endswith(".html"))
    build_s, zim_bytes = make_zims(html_root, os.path.join(work, "zim"), True)
    _, bare_bytes = make_zims(html_root, os.path.join(work, "zim-no-index"), False)
    print(f"kiwix: {len(os.listdir(html_root))} ZIM files of {text_bytes / 1e6:.1f} MB of UTF-8 pages made in "
          f"{build_s:.1f} s: {zim_bytes / 1e6:.1f} MB, of which the full-text indexes "
          f"{(zim_bytes - bare_bytes) / 1e6:.1f} MB", flush=True)

    port = free_port()
    zims = sorted(os.path.join(work, "zim", f) for f in os.listdir(os.path.join(work, "zim")))
    server = subprocess.Popen(["kiwix-serve", "-i", "127.0.0.1", "-p", str(port)] + zims,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    base = f"http://127.0.0.1:{port}"
    try:
        wait_until(lambda: fetch(base + "/") is not None)
        for name, query, planted in queries(dump):
            p50, p99 = timed(base + "/search?" + urllib.parse.urlencode(
                {"pattern": query, "format": "xml", "pageLength": 20}), runs)
            # Every result, a page of 100 at a time.
            found, start_at, total = set(), 1, None  # kiwix counts from 1
            while True:
                page = fetch(base + "/search?" + urllib.parse.urlencode(
                    {"pattern": query, "format": "xml", "pageLength": 100, "start": start_at}))
                if total is None:
                    match = re.search(r"<opensearch:totalResults>(\d+)<", page)
                    total = int(match.group(1)) if match else 0
                links = re.findall(r"<link>(?:/content)?/([^/<]+)/([^<]+?)\.html</link>", page)
                for book, entry in links:
                    found.add(f"{book}/{urllib.parse.unquote(entry)}.HTM")
                if not links or start_at + 100 > total:
                    break
                start_at += 100
            print(f"kiwix {name}: p50 {p50:.1f} ms, p99 {p99:.1f} ms, {total} results, "
                  f"recall {len(found & planted)}/{len(planted)}", flush=True)
    finally:
        server.terminate()
        server.wait()


def main():
    split = sys.argv.index("--")
    args, tool = sys.argv[1:split], sys.argv[split + 1:]
    dump, work, index_dir = args[0], args[1], args[2]
    runs = int(args[3]) if len(args) > 3 else 50
    ours(dump, index_dir, runs, tool)
    kiwix(dump, work, runs)


if __name__ == "__main__":
    main()
