#!/usr/bin/env python3
"""Asks a running `ebook-tool serve BOOK` for every file of the book and for a
search, as a client that is not a browser (pages come as stored).

Usage: serve_probe.py BASE_URL PROJECT WORD
  BASE_URL  the address serve printed
  PROJECT   the book unpacked (its book/ folder holds what the book holds)
  WORD      a word of a page after the first
Each file must come with status 200, its bytes as unpacked and the media type
its name means (pages as text/html with a charset the bytes decode by);
the search must list a page whose served text holds WORD. Prints one line per
fault and exits 1 when there was any.
"""
import json
import os
import sys
import urllib.error
import urllib.parse
import urllib.request

base, project, word = sys.argv[1], sys.argv[2], sys.argv[3]
faults = []
TYPES = {".htm": "text/html", ".html": "text/html", ".xhtml": "text/html", ".png": "image/png",
         ".css": "text/css", ".txt": "text/plain"}


def get(path):
    with urllib.request.urlopen(base.rstrip("/") + path, timeout=60) as answer:
        return answer.status, answer.headers.get("Content-Type", ""), answer.read()


def charset(content_type):
    for part in content_type.split(";")[1:]:
        key, _, value = part.strip().partition("=")
        if key.lower() == "charset":
            return "gb18030" if value.lower() in ("gbk", "gb2312") else value
    return None


book = os.path.join(project, "book")
for folder, _, names in os.walk(book):
    for name in names:
        entry = os.path.relpath(os.path.join(folder, name), book).replace(os.sep, "/")
        if "#" in entry or "%" in entry:
            continue  # no address reaches it: "#" starts a fragment, "%23" is kept as written (chmcmd's README)
        want_type = TYPES.get(os.path.splitext(entry)[1].lower())
        try:
            status, content_type, body = get("/ebook/" + urllib.parse.quote(entry))
        except urllib.error.HTTPError as e:
            faults.append("%s: status %d" % (entry, e.code))
            continue
        if body != open(os.path.join(folder, name), "rb").read():
            faults.append("%s: the bytes served are not the book's" % entry)
        if want_type and not content_type.startswith(want_type):
            faults.append("%s: served as %s, not %s" % (entry, content_type, want_type))
        if want_type == "text/html":
            try:
                body.decode(charset(content_type) or "ascii")
            except (LookupError, UnicodeDecodeError) as e:
                faults.append("%s: not readable as %s: %s" % (entry, content_type, e))

status, content_type, body = get("/api/search?q=" + urllib.parse.quote(word))
hits = [json.loads(line) for line in body.decode("utf-8").splitlines() if line.strip()]
pages = [h["href"] for h in hits if "href" in h]
if not pages:
    faults.append("search for %s: no page in %s" % (word, body.decode("utf-8", "replace")))
for href in pages[:1]:
    # The reader opens a result from its page frame, where "href" is relative.
    path = urllib.parse.urlsplit(urllib.parse.urljoin(base.rstrip("/") + "/ebook/", href)).path
    status, content_type, page = get(path)
    if word not in page.decode(charset(content_type) or "utf-8", "replace"):
        faults.append("search for %s: %s does not hold it" % (word, href))
for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
