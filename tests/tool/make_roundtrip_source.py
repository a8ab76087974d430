#!/usr/bin/env python3
"""Writes one source of the round-trip matrix, shaped like what people bring.

Usage: make_roundtrip_source.py CASE FOLDER
  novel-gbk   a GBK novel's text (CRLF) with two volumes of chapters
  novel-utf8  the same kind of novel in UTF-8 (LF), no volumes
  epub3-zh    an EPUB 3 whose pages are .xhtml, one named 第二章.xhtml and one
              一.xhtml (its GBK bytes D2 BB read as UTF-8 too), a picture and
              a style sheet, links between the pages
  project     a hand-made project: GBK pages, one in a folder 第三卷 and
              named 一.htm, one page in UTF-8 and one in Big5
Writes FOLDER/source (the file or folder to import or pack) and
FOLDER/word (a word found on a page after the first only).
"""
import base64
import os
import sys
import zipfile

case, folder = sys.argv[1], sys.argv[2]
os.makedirs(folder, exist_ok=True)


def write(name, data):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


# An 8 x 8 amber picture (PNG).
LAMP = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAEUlEQVR4nGM4sUADK2IYWhIAOxFkARm1rOgAAAAASUVORK5CYII=")


def novel(volumes):
    text = "雾港夜话\n作者：林舟\n\n"
    n = 0
    for v, chapters in enumerate(volumes):
        if len(volumes) > 1:
            text += "第%s卷 %s\n\n" % ("一二三"[v], ("初到雾港", "灯塔旧事")[v])
        for title, body in chapters:
            n += 1
            text += "第%s章 %s\n\n" % ("一二三四五"[n - 1], title)
            text += "".join("　　%s\n" % p for p in body) + "\n"
    return text


CHAPTERS = [("码头", ["船在傍晚靠岸，雾从海面上慢慢升起。", "他提着箱子走下跳板，四处看不见一个人。"]),
            ("客栈", ["客栈的老板点着一盏油灯，问他从哪里来。", "他说自己来找一位多年不见的朋友。"]),
            ("灯塔", ["第二天清晨，他沿着海岸走到灯塔下面。", "守塔人说，那位朋友去年冬天就离开了琥珀湾。"]),
            ("归途", ["他在灯塔里住了三天，听守塔人讲完了所有的故事。", "第四天，雾散了，他坐上回程的船。"])]

if case == "novel-gbk":
    text = novel([CHAPTERS[:2], CHAPTERS[2:]])
    write("novel.txt", text.replace("\n", "\r\n").encode("gbk"))
    source, word = "novel.txt", "琥珀湾"
elif case == "novel-utf8":
    text = novel([CHAPTERS])
    write("novel.txt", text.encode("utf-8"))
    source, word = "novel.txt", "琥珀湾"
elif case == "epub3-zh":
    def page(title, body):
        return ('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE html>\n'
                '<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="zh-CN" lang="zh-CN"><head><title>%s</title>'
                '<link rel="stylesheet" type="text/css" href="css/style.css"/></head>\n<body>%s</body></html>\n'
                % (title, body)).encode("utf-8")
    pages = [("text/序.xhtml", "序", '<h1>序</h1><p>这是一本关于雾港的小书。</p><p><a href="第二章.xhtml">下一章</a></p>'),
             ("text/第二章.xhtml", "第二章 灯塔",
              '<h1>第二章 灯塔</h1><p>守塔人每晚点亮灯塔，照着琥珀湾的船。</p>'
              '<p><img src="../images/lamp.png" alt="灯"/></p><p><a href="一.xhtml">附录</a></p>'),
             ("text/一.xhtml", "附录", '<h1>附录</h1><p>雾港的潮水一天涨落两次。</p>')]
    nav = ('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE html>\n<html xmlns="http://www.w3.org/1999/xhtml" '
           'xmlns:epub="http://www.idpf.org/2007/ops" lang="zh-CN" xml:lang="zh-CN"><head><title>目录</title></head>'
           '<body><nav epub:type="toc"><ol>' +
           "".join('<li><a href="%s">%s</a></li>' % (n, t) for n, t, _ in pages) + '</ol></nav></body></html>')
    manifest = [("nav", "nav.xhtml", "application/xhtml+xml", ' properties="nav"'),
                ("css", "text/css/style.css", "text/css", ""),
                ("lamp", "images/lamp.png", "image/png", "")]
    manifest += [("p%d" % i, n, "application/xhtml+xml", "") for i, (n, _, _) in enumerate(pages)]
    opf = ('<?xml version="1.0" encoding="UTF-8"?>\n<package xmlns="http://www.idpf.org/2007/opf" version="3.0" '
           'unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
           '<dc:identifier id="id">urn:uuid:5a0e3c1e-9a57-4f43-9d1c-2a43f2b0c001</dc:identifier>'
           '<dc:title>雾港小书</dc:title><dc:language>zh-CN</dc:language><dc:creator>林舟</dc:creator>'
           '<meta property="dcterms:modified">2024-01-01T00:00:00Z</meta></metadata>\n<manifest>\n' +
           "\n".join('<item id="%s" href="%s" media-type="%s"%s/>' % i for i in manifest) +
           '\n</manifest><spine>' + "".join('<itemref idref="p%d"/>' % i for i in range(len(pages))) +
           '</spine></package>')
    path = os.path.join(folder, "book.epub")
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml",
                   '<?xml version="1.0"?>\n<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:'
                   'container"><rootfiles><rootfile full-path="OEBPS/content.opf" '
                   'media-type="application/oebps-package+xml"/></rootfiles></container>', zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/content.opf", opf, zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/nav.xhtml", nav, zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/text/css/style.css", "h1 { color: #335; }\np { text-indent: 2em; }\n", zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/images/lamp.png", LAMP, zipfile.ZIP_DEFLATED)
        for name, title, body in pages:
            z.writestr("OEBPS/" + name, page(title, body), zipfile.ZIP_DEFLATED)
    source, word = "book.epub", "琥珀湾"
elif case == "project":
    def page(title, body, charset):
        return ('<html><head><meta http-equiv="Content-Type" content="text/html; charset=%s"><title>%s</title>'
                '</head><body><h1>%s</h1>%s</body></html>\n' % (charset, title, title, body))
    write("project/book/index.htm", page("雾港", '<p>雾港的故事从这里开始。</p><p><a href="第三卷/一.htm">第三卷</a>'
                                         ' <img src="图/灯.png" alt="灯"></p>', "gb2312").encode("gbk"))
    write("project/book/第三卷/一.htm", page("第三卷 一", '<p>潮水退去，琥珀湾露出了礁石。</p>'
                                             '<p><a href="../utf8.htm">下一页</a></p>', "gbk").encode("gbk"))
    write("project/book/utf8.htm", page("晚潮", '<p>晚潮来时，渔火一盏一盏亮起。</p><p><a href="big5.htm">下一頁</a></p>',
                                        "utf-8").encode("utf-8"))
    write("project/book/big5.htm", page("舊港", '<p>舊港的燈火，照著歸來的漁船。</p>', "big5").encode("big5"))
    write("project/book/图/灯.png", LAMP)
    write("project/settings.ini", "[cSettings]\nDATA=1111111111000000000000000000201110\nhome=index.htm\n\n[cInfo]\ntitle=雾港\nauthor=林舟\n".encode("utf-8"))
    write("project/contents.txt", ("雾港\tindex.htm\n  第三卷 一\t第三卷/一.htm\n  晚潮\tutf8.htm\n  舊港\tbig5.htm\n")
          .encode("utf-8"))
    source, word = "project", "渔火"
else:
    sys.exit("unknown case " + case)

write("source-name", source.encode())
write("word", word.encode("utf-8"))
