#!/usr/bin/env python3
"""What a reader sees of a book project (as unpack writes one), for comparing
two books whose page names and bytes differ.

Usage: project_text.py PROJECT text      the visible text of the pages in
                                         reading order (the home page, then
                                         each page the contents lead to, once),
                                         each decoded by its own charset, blanks
                                         left out
       project_text.py PROJECT contents  the contents' captions, indented as
                                         they are, one a line
"""
import codecs
import html.parser
import os
import re
import sys

project, what = sys.argv[1], sys.argv[2]


def contents():
    path = os.path.join(project, "contents.txt")
    if not os.path.exists(path):
        return []
    lines = open(path, encoding="utf-8-sig").read().splitlines()
    return [line.split("\t") for line in lines if line.strip()]


if what == "contents":
    for fields in contents():
        print(fields[0].rstrip())
    sys.exit(0)

# The reader looks names up with Latin letter case ignored.
files = {}
book = os.path.join(project, "book")
for folder, _, names in os.walk(book):
    for name in names:
        path = os.path.join(folder, name)
        files[os.path.relpath(path, book).replace(os.sep, "/").upper()] = path


def declared(data):
    """The page's charset: byte-order mark, XML declaration, <meta>, else GBK."""
    for bom, name in ((codecs.BOM_UTF8, "utf-8-sig"), (codecs.BOM_UTF16_LE, "utf-16"), (codecs.BOM_UTF16_BE, "utf-16")):
        if data.startswith(bom):
            return name
    head = data[:1024].decode("ascii", "replace")
    found = (re.match(r'<\?xml[^>]*encoding=["\']([-\w]+)', head) or
             re.search(r'<meta[^>]*charset=["\']?([-\w]+)', head, re.I))
    name = found.group(1).lower() if found else "gbk"
    return "gb18030" if name in ("gbk", "gb2312", "x-gbk", "gb18030") else name


class Text(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts, self.skip = [], 0

    def handle_starttag(self, tag, attrs):
        if tag in ("title", "style", "script"):
            self.skip += 1

    def handle_endtag(self, tag):
        if tag in ("title", "style", "script") and self.skip:
            self.skip -= 1

    def handle_data(self, data):
        if not self.skip:
            self.parts.append(data)


settings = open(os.path.join(project, "settings.ini"), encoding="utf-8-sig").read()
home = re.search(r"^home=(.*)$", settings, re.M)
order = ([home.group(1).strip()] if home else []) + [f[1] for f in contents() if len(f) > 1]
seen, out = set(), []
for link in order:
    key = link.split("#")[0].replace("\\", "/").upper()
    if not key or key in seen:
        continue
    seen.add(key)
    if key not in files:
        sys.exit("the contents lead to %s, which the project does not hold" % link)
    data = open(files[key], "rb").read()
    parser = Text()
    parser.feed(data.decode(declared(data)))
    out.append(re.sub(r"\s+", "", "".join(parser.parts)))
print("\n".join(out))
