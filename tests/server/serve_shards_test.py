#!/usr/bin/env python3
"""ebook-tool serve --search-remote: two libraries searched as one.

Two folders, each with a book holding a word of its own, are served by two
tools; the front is pointed at the other library, at a port where nothing
listens and at a server answering what is no search answer. Checked: each
book's word is found through the front, a remote result's link is absolute
to its library and opens there; the results of a word in both books come
from both, in turn, with the totals summed; the remote that is down and the
one answering HTML are named in shardsFailed while the search answers; the
remote asked for its own books does not ask further; bad addresses are
refused.

Usage: serve_shards_test.py SOURCE_DIR WORK_DIR EBOOK_TOOL
"""
import http.client
import http.server
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import urllib.parse

src, work, tool = sys.argv[1:4]
LINE = re.compile(r"serving (\d+) books? at http://127\.0\.0\.1:(\d+)(/[^ ]*)\n")
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def book_with_word(name, word):
    """A packed book of the sample pages, its first chapter holding `word`."""
    pages = os.path.join(work, name + "-pages")
    shutil.copytree(os.path.join(src, "samples/book"), pages)
    with open(os.path.join(pages, "chapter1.htm"), "rb") as page:
        html = page.read()
    with open(os.path.join(pages, "chapter1.htm"), "wb") as page:
        page.write(html.replace(b"</body>", b"<p>" + word.encode() + b"</p></body>"))
    folder = os.path.join(work, name)
    os.makedirs(folder)
    subprocess.run([tool, "pack", "--reader", os.path.join(src, "tests/tool/bare-reader.bin"), "--out",
                    os.path.join(folder, name + ".exe"), "--settings", os.path.join(src, "samples/settings.ini"),
                    "--contents", os.path.join(src, "samples/contents.txt"), pages], check=True,
                   stdout=subprocess.DEVNULL)
    return folder


class Server:
    def __init__(self, folder, *options):
        self.process = subprocess.Popen([tool, "serve", folder, "--port", "0", "--index-dir",
                                         os.path.join(folder + "-index"), *options],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, encoding="utf-8")
        line = self.process.stdout.readline()
        match = LINE.fullmatch(line)
        if not match:
            raise SystemExit("no address line: %r %s" % (line, self.process.stderr.read()))
        self.port, self.root = int(match.group(2)), match.group(3)
        self.url = "http://127.0.0.1:%d" % self.port

    def get(self, path):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        connection.request("GET", path)
        response = connection.getresponse()
        body = response.read()
        connection.close()
        return response.status, body

    def search(self, query, extra=""):
        status, body = self.get(self.root + "api/search?q=" + urllib.parse.quote(query) + extra)
        if status != 200:
            raise AssertionError("search %s: %d %s" % (query, status, body[:200]))
        return json.loads(body)

    def stop(self):
        self.process.send_signal(2)
        self.process.wait(timeout=30)


class NotSearch(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.end_headers()
        self.wfile.write(b"<html>a login page</html>")

    def log_message(self, *args):
        pass


def free_port():
    """A port where nothing listens (taken from the system, then let go)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
folder_a = book_with_word("alpha", "zephyrquill")
folder_b = book_with_word("beta", "marbleotter")

# Bad addresses end the tool before it serves, with a usage error.
for bad in ["https://127.0.0.1:1", "127.0.0.1:8080", "ftp://127.0.0.1", "http://host:70000"]:
    result = subprocess.run([tool, "serve", folder_b, "--port", "0", "--search-remote", bad], capture_output=True,
                            text=True, timeout=60)
    check(result.returncode != 0 and "--search-remote" in result.stderr,
          "--search-remote %s refused: %d %s" % (bad, result.returncode, result.stderr[:200]))

not_search = http.server.ThreadingHTTPServer(("127.0.0.1", 0), NotSearch)
threading.Thread(target=not_search.serve_forever, daemon=True).start()
down = "http://127.0.0.1:%d" % free_port()
html = "http://127.0.0.1:%d" % not_search.server_address[1]

remote = Server(folder_a)
front = Server(folder_b, "--search-remote", remote.url, "--search-remote", down, "--search-remote", html)
try:
    failed = None
    # The remote's word, found through the front, with an absolute link that opens there.
    answer = front.search("zephyrquill")
    found = answer["results"]
    check(len(found) >= 1 and all(r.get("shard") == remote.url for r in found),
          "the remote book's word through the front: %s" % found)
    if found:
        link = urllib.parse.urlsplit(found[0]["href"])
        check(found[0]["href"].startswith(remote.url + "/books/"), "an absolute link: %s" % found[0]["href"])
        status, _ = remote.get(link.path + "?" + link.query)
        check(status == 200, "the link opens on the remote: %d" % status)
    failed = {f["url"]: f["error"] for f in answer["shardsFailed"]}
    check(set(failed) == {down, html}, "the failing remotes named: %s" % answer["shardsFailed"])
    check(failed.get(html) == "not a search answer", "the HTML answer's error: %s" % failed.get(html))
    check(failed.get(down, "").startswith("no answer"), "the down remote's error: %s" % failed.get(down))

    # The front's own word: its results link below the front, with no shard.
    own = front.search("marbleotter")["results"]
    check(len(own) >= 1 and all("shard" not in r and r["href"].startswith("books/") for r in own),
          "the front's own book's word: %s" % own)

    # A word of both books: both libraries' results, in turn, totals summed.
    here = front.search("春江", "&local=1")
    there = remote.search("春江", "&local=1")
    merged = front.search("春江")
    check(here["total"] > 0 and there["total"] > 0, "the word is in both books")
    check(merged["total"] == here["total"] + there["total"],
          "totals summed: %d, not %d + %d" % (merged["total"], here["total"], there["total"]))
    expected = []
    for rank in range(max(len(here["results"]), len(there["results"]))):
        if rank < len(here["results"]):
            expected.append(here["results"][rank]["href"])
        if rank < len(there["results"]):
            expected.append(remote.url + "/" + there["results"][rank]["href"])
    check([r["href"] for r in merged["results"]] == expected[:20], "the merged order takes the libraries in turn")
    check("shardsFailed" not in here, "local=1 answers from the library's own books")
finally:
    front.stop()
    remote.stop()
    not_search.shutdown()

print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
