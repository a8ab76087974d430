#!/usr/bin/env python3
"""ebook-tool serve of a folder: the library through real HTTP.

A folder of packed books (two titles, 58 more copies so that the OPDS feed
has pages, a damaged book, a hostile book, a file that is no book, a link to
a folder outside that must not be followed) is served by the tool. Checked:
the address line and its count; the library's list (sorted, the damaged one
with the checker's error and not openable); a book's reader, JSON and pages
under /books/ID/ with its own page key; the search across books (exact,
against `ebook-tool search` for each; then through the indexes); the OPDS feeds (first page, a later page, a
search) and the OpenSearch description validated with jing against
opds.rnc; the Host allow-list and --url-root; a book added, removed and
replaced while the server runs.

Usage: serve_library_test.py SOURCE_DIR WORK_DIR MAKE_HOSTILE_BOOK EBOOK_TOOL
"""
import http.client
import json
import os
import re
import shutil
import subprocess
import sys
import time
import urllib.parse

src, work, make_hostile, tool = sys.argv[1:5]
LINE = re.compile(r"serving (\d+) books at http://127\.0\.0\.1:(\d+)(/[^ ]*)\n")
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def pack(out, settings):
    subprocess.run([tool, "pack", "--reader", os.path.join(src, "tests/tool/bare-reader.bin"), "--out", out,
                    "--settings", settings, "--contents", os.path.join(src, "samples/contents.txt"),
                    os.path.join(src, "samples/book")], check=True, stdout=subprocess.DEVNULL)


class Server:
    def __init__(self, folder, *options):
        self.process = subprocess.Popen([tool, "serve", folder, "--port", "0", *options], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, encoding="utf-8")
        line = self.process.stdout.readline()
        match = LINE.fullmatch(line)
        if not match:
            raise SystemExit("no address line: %r %s" % (line, self.process.stderr.read()))
        self.count, self.port, self.root = int(match.group(1)), int(match.group(2)), match.group(3)

    def get(self, path, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        connection.request("GET", path, headers=headers or {})
        response = connection.getresponse()
        body = response.read()
        connection.close()
        return response.status, dict((k.lower(), v) for k, v in response.getheaders()), body

    def json(self, path):
        status, _, body = self.get(path)
        if status != 200:
            raise AssertionError("%s: %d" % (path, status))
        return json.loads(body)

    def library(self, settled=True):
        """The list, once every book found has been read (as long as that takes while the server runs)."""
        while self.process.poll() is None:
            listed = self.json(self.root + "api/library")
            if not settled or not listed["describing"]:
                return listed
            time.sleep(0.1)
        raise AssertionError("the server ended while it read its books")

    def stop(self):
        self.process.send_signal(2)
        self.process.wait(timeout=30)


def jing(xml, what):
    path = os.path.join(work, "feed.xml")
    with open(path, "wb") as out:
        out.write(xml)
    result = subprocess.run(["jing", "-c", os.path.join(src, "tests/server/opds/opds.rnc"), path],
                            capture_output=True, text=True)
    errors = [line for line in result.stdout.splitlines() if "error" in line]
    check(result.returncode == 0 and not errors, "jing on %s: %s" % (what, "; ".join(errors)[:2000]))
    print("jing %s: %s" % (what, "valid" if result.returncode == 0 else "INVALID"))


shutil.rmtree(work, ignore_errors=True)
folder = os.path.join(work, "书库")
os.makedirs(os.path.join(folder, "sub", "deeper"))
os.makedirs(os.path.join(work, "outside"))
first = os.path.join(work, "first.exe")
pack(first, os.path.join(src, "samples/settings.ini"))
with open(os.path.join(src, "samples/settings.ini"), encoding="utf-8") as text:
    settings = text.read().replace("title=春江花月夜", "title=Autumn <River> ]]> & \x01").replace(
        "author=张若虚", "author=Second Author")
second_settings = os.path.join(work, "second.ini")
with open(second_settings, "w", encoding="utf-8") as out:
    out.write(settings)
second = os.path.join(work, "second.exe")
pack(second, second_settings)
shutil.copy(first, os.path.join(folder, "one.exe"))
shutil.copy(second, os.path.join(folder, "sub", "deeper", "two.bin"))  # found by content, not by name
for n in range(58):
    shutil.copy(second, os.path.join(folder, "sub", "copy%02d.exe" % n))
with open(first, "rb") as book:
    whole = book.read()
with open(os.path.join(folder, "damaged.exe"), "wb") as out:
    out.write(whole[: len(whole) - 300])  # the last record cut short
subprocess.run([make_hostile, "overlapping-names", "200", os.path.join(folder, "hostile.exe")], check=True)
with open(os.path.join(folder, "notes.txt"), "w") as out:
    out.write("MZ but no book\n")
shutil.copy(first, os.path.join(work, "outside", "linked.exe"))
os.symlink(os.path.join(work, "outside"), os.path.join(folder, "link-to-outside"))

server = Server(folder, "--index-dir", os.path.join(work, "index"))
try:
    check(server.count == 62, "the address line counts %d books, not 62" % server.count)
    # The page answers at once, while the books are still being read.
    status, headers, page = server.get("/")
    check(status == 200 and b"library.js" in page, "the library page: %d" % status)
    check("sandbox" not in headers.get("content-security-policy", ""), "the library page is not sandboxed")

    listed = server.library()["books"]
    titles = [b["title"] for b in listed]
    check(titles == sorted(titles), "the list is sorted by title: %s" % titles[:5])
    check(len(listed) == 62, "62 books listed, not %d" % len(listed))
    check(not any("linked" in json.dumps(b) for b in listed), "a link to a folder was followed")
    damaged = [b for b in listed if b["file"] == "damaged.exe"]
    check(len(damaged) == 1 and damaged[0]["damage"].startswith("error [missing-end-marker]"),
          "the damaged book with the checker's first error: %s" % damaged)
    hostile = [b for b in listed if b["file"] == "hostile.exe"]
    check(len(hostile) == 1, "the hostile book is listed")
    openable = [b for b in listed if not b["damage"]]
    check(len(openable) == 60, "the 60 sound books can be opened: %d" % len(openable))
    by_title = {b["title"]: b for b in listed}
    one = by_title.get("春江花月夜")
    check(one is not None and one["author"] == "张若虚" and one["cover"] in (True, False), "the first book's card")
    two = next(b for b in listed if b["title"].startswith("Autumn"))
    if damaged:
        status, _, _ = server.get("/books/%s/" % damaged[0]["id"])
        check(status == 404, "the damaged book cannot be opened: %d" % status)

    # A book's reader and JSON below its address, pages under its own key.
    status, _, _ = server.get("/books/%s" % one["id"])
    check(status == 301, "/books/ID without a slash is redirected")
    status, _, reader = server.get("/books/%s/" % one["id"])
    check(status == 200 and b'src="reader.js"' in reader, "the book's web reader")
    book = server.json("/books/%s/api/book" % one["id"])
    other = server.json("/books/%s/api/book" % two["id"])
    check(book["pages"].startswith("/books/%s/book/" % one["id"]), "pages below the book: %s" % book["pages"])
    check(book["library"] == "/", "the reader's way back: %s" % book["library"])
    check(book["pages"].split("/")[4] != other["pages"].split("/")[4], "each book has a key of its own")
    status, headers, page = server.get(book["pages"] + "index.htm")
    check(status == 200 and "sandbox" in headers.get("content-security-policy", ""), "a keyed page, sandboxed")
    check("cross-origin-resource-policy" not in headers, "a keyed page may be read by its own pages")
    # Another book's key opens nothing of this one.
    status, headers, _ = server.get("/books/%s/book/%s/index.htm" % (one["id"], other["pages"].split("/")[4]))
    check(status == 404 and "sandbox" in headers.get("content-security-policy", ""), "a foreign key: %d" % status)
    status, headers, _ = server.get("/books/%s/ebook/index.htm" % one["id"])
    check(status == 200 and headers.get("cross-origin-resource-policy") == "same-origin", "/ebook/ of a book")
    check("sandbox" in headers.get("content-security-policy", ""), "/ebook/ of a book is sandboxed")
    status, headers, _ = server.get("/books/%s/api/book" % one["id"], {"Host": "evil.example"})
    check(status == 403, "a foreign Host is refused: %d" % status)
    status, headers, exe = server.get("/books/%s/book.exe" % one["id"])
    check(status == 200 and exe == whole, "the book itself is served whole")
    check(headers.get("content-type") == "application/vnd.microsoft.portable-executable", "the book's type")
    status, headers, _ = server.get("/books/%s/book.exe" % one["id"], {"If-None-Match": headers.get("etag", "-")})
    check(status == 304, "a book asked again with its tag: %d" % status)
    status, headers, epub = server.get("/books/%s/book.epub" % one["id"])
    check(status == 200 and epub.startswith(b"PK") and headers.get("content-type", "").startswith(
        "application/epub+zip"), "the book as an EPUB: %d %s" % (status, headers.get("content-type")))

    # The search across books, a JSON page of 20 at a time. Exact: the walk of
    # each book in library order, its pages those of `ebook-tool search`.
    query = "月"

    def all_results(params):
        results, page = [], 1
        while True:
            answer = server.json("/api/search?q=%s&page=%d%s" % (urllib.parse.quote(query), page, params))
            check(len(answer["results"]) <= 20 and answer["pageSize"] == 20, "pages of at most 20")
            if not answer["results"]:
                return results, answer
            results += answer["results"]
            page += 1

    exact, answer = all_results("&exact=1")
    check(answer["exact"] and answer["total"] == len(exact), "the exact total %d" % answer["total"])
    groups = []
    for result in exact:
        if not groups or groups[-1][0] != result["book"]:
            groups.append((result["book"], []))
        groups[-1][1].append(result["entry"])
    order = [b["id"] for b in listed if not b["damage"]]
    check([g[0] for g in groups] == [i for i in order if i in dict(groups)], "the books in library order")
    check(len(dict(groups)) == len(groups), "each book's results together")
    for book_id, names in groups[:2] + [g for g in groups if g[0] == one["id"]]:
        path = next(b for b in listed if b["id"] == book_id)
        out = subprocess.run([tool, "search", os.path.join(folder, "one.exe") if book_id == one["id"]
                              else os.path.join(folder, "sub", "copy00.exe"), query], capture_output=True,
                             text=True, encoding="utf-8").stdout
        expected = [line.split("\t")[0] for line in out.splitlines()[:-1]]
        check(names == expected, "book %s: %s, not %s" % (path["title"], names, expected))
    check(any(len(g[1]) for g in groups if g[0] == one["id"]), "the search finds the first book's pages")
    link = exact[0]["href"]
    check(link.startswith("books/%s/?find=%s#" % (exact[0]["book"], urllib.parse.quote(query))),
          "a result's link: %s" % link)
    status, headers, body = server.get("/api/search?q=%20")
    check(status == 400 and "error" in json.loads(body), "a blank query: %d" % status)

    # Once every book is indexed, the ranked search finds the same pages.
    for _ in range(600):
        indexing = server.json("/api/status")["indexing"]
        if not indexing["working"] and indexing["indexed"] == indexing["books"] and indexing["books"] > 0:
            break
        time.sleep(0.1)
    check(indexing["indexed"] == len(order), "every book indexed: %s" % indexing)
    ranked, answer = all_results("")
    print("search: %d pages walked exactly, %d through the indexes" % (len(exact), len(ranked)))
    check(answer["notIndexed"] == 0 and not answer["exact"], "every book answered by its index")
    check(sorted((r["book"], r["entry"]) for r in ranked) == sorted((r["book"], r["entry"]) for r in exact),
          "the index finds the walk's pages (%d, %d)" % (len(ranked), len(exact)))
    check(all(any(hit and query in text for text, hit in r["snippet"]) for r in ranked),
          "every snippet marks the query")
    status, _, text_found = server.get("/opds/search?q=" + urllib.parse.quote(query))
    jing(text_found, "a search of the text")
    check(text_found.count(b"<entry>") == min(50, len(groups)), "OPDS finds the books whose text holds the query")
    by_author = server.json("/api/search?q=%s&author=%s" % (urllib.parse.quote(query), urllib.parse.quote("张若虚")))
    check({r["book"] for r in by_author["results"]} == {one["id"]}, "the author's book alone")
    by_book = server.json("/api/search?q=%s&book=%s" % (urllib.parse.quote(query), groups[1][0]))
    check({r["book"] for r in by_book["results"]} == {groups[1][0]} and by_book["results"], "one book alone")

    # OPDS: feeds that validate, paged by 50, links between the pages.
    status, headers, feed = server.get("/opds")
    check(status == 200 and "profile=opds-catalog" in headers.get("content-type", ""), "the OPDS feed's type")
    jing(feed, "the first page")
    check(feed.count(b"<entry>") == 50, "50 entries on the first page")
    check(b'rel="next"' in feed and b'rel="previous"' not in feed, "the first page links the next")
    check(b"urn:uuid:" in feed and b"application/epub+zip" in feed, "entries with ids and the EPUB link")
    status, _, later = server.get("/opds?page=2")
    jing(later, "a later page")
    # The navigation feeds and a shelf they lead to.
    for path in ("/opds/catalog", "/opds/authors", "/opds/languages", "/opds/new"):
        status, _, shelf = server.get(path)
        check(status == 200, "%s answers" % path)
        jing(shelf, path)
    check(later.count(b"<entry>") == 10 and b'rel="previous"' in later, "the last page: 10 entries")
    status, _, found = server.get("/opds/search?q=" + urllib.parse.quote("张若虚"))
    jing(found, "a search")
    # By author (the text of books already indexed may hold the name too).
    check(found.count(b"<entry>") >= 1, "the search by author finds the book")
    status, _, description = server.get("/opds/opensearch.xml")
    check(status == 200 and b"{searchTerms}" in description, "the OpenSearch description")
    check(b"]]>" not in feed.replace(b"]]&gt;", b""), "book texts never break the XML")

    # Changes on disk, seen while the server runs; how long each took is
    # printed (it looks every 2 s; speed on a busy machine is no test's business).
    def wait_for(condition, what):
        started = time.monotonic()
        while server.process.poll() is None:
            if condition():
                print("%s: %.1f s" % (what, time.monotonic() - started))
                return True
            time.sleep(0.2)
        check(False, what)
        return False

    shutil.copy(first, os.path.join(folder, "added.exe"))
    wait_for(lambda: len(server.library(settled=False)["books"]) == 63, "an added book appears")
    os.remove(os.path.join(folder, "one.exe"))
    wait_for(lambda: server.get("/books/%s/api/book" % one["id"])[0] == 404, "a removed book answers 404")
    replaced = os.path.join(folder, "sub", "deeper", "two.bin")
    deeper = next(b for b in server.library()["books"] if b["file"] == "sub/deeper/two.bin")
    check(server.json("/books/%s/api/book" % deeper["id"])["title"].startswith("Autumn"), "the book before")
    with open(replaced + ".new", "wb") as out:
        out.write(whole)
    os.replace(replaced + ".new", replaced)
    wait_for(lambda: server.json("/books/%s/api/book" % deeper["id"])["title"] == "春江花月夜",
             "the replaced book is served with its new content")
    status, _, exe = server.get("/books/%s/book.exe" % deeper["id"])
    check(status == 200 and exe == whole, "the new version, whole")
finally:
    server.stop()

# Below a url root, with a proxy's name allowed.
server = Server(folder, "--url-root", "/books", "--allow-host", "books.example.org", "--index-dir",
                os.path.join(work, "index"))
try:
    check(server.root == "/books/", "the line names the root: %s" % server.root)
    listed = server.library()["books"]
    status, _, _ = server.get("/books/", {"Host": "books.example.org"})
    check(status == 200, "the allowed name is answered: %d" % status)
    status, _, _ = server.get("/", {"Host": "books.example.org"})
    check(status == 404, "nothing outside the root: %d" % status)
    book = server.json("/books/books/%s/api/book" % listed[0]["id"])
    check(book["pages"].startswith("/books/books/") and book["library"] == "/books/", "JSON below the root")
    _, _, feed = server.get("/books/opds")
    check(b'href="/books/books/' in feed and b'href="/books/opds' in feed, "OPDS links below the root")
    jing(feed, "a feed below a root")
finally:
    server.stop()

print("library server: %s" % ("all checks passed" if not failures else "%d failures" % len(failures)))
sys.exit(1 if failures else 0)
