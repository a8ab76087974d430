#!/usr/bin/env python3
"""Writes one source of the import corpus, in the style of files people have.

Usage: make_corpus.py CASE FOLDER
  epub2-fragments  EPUB 2: NCX entries into pages (#fragments), entries that
                   share a target, one leading back, dead contents links, a
                   link between pages with a fragment
  epub3-ru         EPUB 3 in Russian: pages declaring UTF-8 only in their XML
                   declaration (one not at all), pictures, a nav document
  epub3-ja         a Japanese EPUB 3 (dc:language ja), nested nav, U+00A0,
                   '‧' and '²' in captions
  chm-nosystem     the sources of a CHM without a title or default topic
                   (chmcmd compiles them): pages before index.htm by name
  chm-dead         the sources of a CHM whose sitemap leads to absent pages
  poems            a poem collection (GBK) with colour escapes, 其一/其二
                   inside a poem and an author line per poem
  wrapped          hard-wrapped English prose: 70 columns, indented paragraphs
Writes the source into FOLDER and, beside it, FOLDER/source.txt: the text a
reader should see, in reading order (what the test compares against).
"""
import os
import struct
import sys
import textwrap
import zipfile
import zlib

case, folder = sys.argv[1], sys.argv[2]
os.makedirs(folder, exist_ok=True)


def png(width, height, rgb):
    raw = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


CONTAINER = """<?xml version="1.0"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>"""


def write_epub(files):
    with zipfile.ZipFile(os.path.join(folder, "book.epub"), "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml", CONTAINER, compress_type=zipfile.ZIP_DEFLATED)
        for name, data in files:
            z.writestr("OEBPS/" + name, data, compress_type=zipfile.ZIP_DEFLATED)


def xhtml(title, body, lang=None, declaration='<?xml version="1.0" encoding="UTF-8"?>\n'):
    lang_attr = ' xml:lang="%s" lang="%s"' % (lang, lang) if lang else ""
    return (declaration + '<!DOCTYPE html>\n<html xmlns="http://www.w3.org/1999/xhtml"%s><head><title>%s</title>'
            '</head>\n<body>%s</body></html>\n' % (lang_attr, title, body)).encode("utf-8")


def opf(version, title, language, manifest, spine, extra_meta=""):
    items = "\n".join('<item id="%s" href="%s" media-type="%s"%s/>' % i for i in manifest)
    refs = "".join('<itemref idref="%s"/>' % i for i in spine)
    toc = ' toc="ncx"' if any(i[0] == "ncx" for i in manifest) else ""
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<package xmlns="http://www.idpf.org/2007/opf" version="%s" '
            'unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/" '
            'xmlns:opf="http://www.idpf.org/2007/opf"><dc:identifier id="id">urn:uuid:%s</dc:identifier>'
            '<dc:title>%s</dc:title><dc:language>%s</dc:language>%s</metadata>\n<manifest>\n%s\n</manifest>'
            '<spine%s>%s</spine></package>' % (version, case, title, language, extra_meta, items, toc, refs))


texts = []  # the text of each page in reading order

if case == "epub2-fragments":
    sections = [("s%d" % i, "Section %d" % i, "The text of section %d, with its own words: lighthouse%d." % (i, i))
                for i in range(1, 7)]
    body1 = "".join('<h2 id="%s">%s</h2><p>%s</p>' % s for s in sections[:3])
    body2 = "".join('<h2 id="%s">%s</h2><p>%s</p>' % s for s in sections[3:])
    body2 += '<p><a href="ch1.xhtml#s2">Back to section 2</a></p>'
    pages = [("ch1.xhtml", xhtml("Part one", "<h1>Part one</h1>" + body1)),
             ("ch2.xhtml", xhtml("Part two", "<h1>Part two</h1>" + body2))]
    points = [("Part one", "ch1.xhtml"), ("Section 1", "ch1.xhtml#s1"), ("Section 1 again", "ch1.xhtml#s1"),
              ("Section 2", "ch1.xhtml#s2"), ("Section 3", "ch1.xhtml#s3"), ("Lost page", "missing.xhtml"),
              ("Part two", "ch2.xhtml"), ("Section 4", "ch2.xhtml#s4"), ("Section 5", "ch2.xhtml#s5"),
              ("Another lost page", "gone/away.xhtml#x"), ("Section 6", "ch2.xhtml#s6"),
              ("Index: section 2", "ch1.xhtml#s2")]
    ncx = ('<?xml version="1.0" encoding="UTF-8"?>\n<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1">'
           '<head><meta name="dtb:uid" content="urn:uuid:x"/></head><docTitle><text>Lighthouse Manual</text></docTitle>'
           '<navMap>' + "".join('<navPoint id="p%d" playOrder="%d"><navLabel><text>%s</text></navLabel>'
                                '<content src="%s"/></navPoint>' % (n, n, c, s) for n, (c, s) in enumerate(points, 1)) +
           '</navMap></ncx>')
    write_epub([("content.opf", opf("2.0", "Lighthouse Manual", "en",
                                    [("ncx", "toc.ncx", "application/x-dtbncx+xml", ""),
                                     ("c1", "ch1.xhtml", "application/xhtml+xml", ""),
                                     ("c2", "ch2.xhtml", "application/xhtml+xml", "")], ["c1", "c2"]))] +
               [("toc.ncx", ncx)] + pages)
    texts = ["Part one" + "".join(s[1] + s[2] for s in sections[:3]),
             "Part two" + "".join(s[1] + s[2] for s in sections[3:]) + "Back to section 2"]
    open(os.path.join(folder, "source-contents"), "w").write(str(len(points)))

elif case == "epub3-ru":
    paragraphs = ["Руководство пользователя: как включить прибор и проверить его работу.",
                  "Нажмите кнопку питания и подождите три секунды, пока загорится индикатор.",
                  "Если индикатор не загорается, замените батарею — см. рисунок ниже."]
    pages = [("text/p1.xhtml", xhtml("Введение", "<h1>Введение</h1><p>%s</p><p><img src=\"../img/device.png\" "
                                     "alt=\"прибор\"/></p>" % paragraphs[0])),
             ("text/p2.xhtml", xhtml("Включение", "<h1>Включение</h1><p>%s</p>" % paragraphs[1])),
             ("text/p3.xhtml", xhtml("Батарея", "<h1>Батарея</h1><p>%s</p><p><img src=\"../img/battery.png\" "
                                     "alt=\"батарея\"/></p>" % paragraphs[2], declaration=""))]
    nav = xhtml("Содержание", '<nav xmlns:epub="http://www.idpf.org/2007/ops" epub:type="toc"><ol>'
                '<li><a href="text/p1.xhtml">Введение</a></li><li><a href="text/p2.xhtml">Включение</a></li>'
                '<li><a href="text/p3.xhtml">Батарея</a></li></ol></nav>')
    write_epub([("content.opf", opf("3.0", "Руководство", "ru",
                                    [("nav", "nav.xhtml", "application/xhtml+xml", ' properties="nav"'),
                                     ("p1", "text/p1.xhtml", "application/xhtml+xml", ""),
                                     ("p2", "text/p2.xhtml", "application/xhtml+xml", ""),
                                     ("p3", "text/p3.xhtml", "application/xhtml+xml", ""),
                                     ("i1", "img/device.png", "image/png", ' properties="cover-image"'),
                                     ("i2", "img/battery.png", "image/png", "")], ["p1", "p2", "p3"],
                                    '<meta property="dcterms:modified">2020-01-01T00:00:00Z</meta>')),
                ("nav.xhtml", nav), ("img/device.png", png(40, 30, (20, 90, 200))),
                ("img/battery.png", png(20, 20, (200, 180, 0)))] + pages)
    texts = ["Введение" + paragraphs[0], "Включение" + paragraphs[1], "Батарея" + paragraphs[2]]
    open(os.path.join(folder, "source-contents"), "w").write("3")

elif case == "epub3-ja":
    chapters = [("第一章\u00a0はじめに", "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。"),
                ("第二章 台所‧書斎", "何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶している。"),
                ("第三章 面積は10m²", "吾輩はここで始めて人間というものを見た。しかもあとで聞くとそれは書生という人間中で一番獰悪な種族であったそうだ。")]
    pages = [("c%d.xhtml" % i, xhtml(t, '<h1 id="top">%s</h1><p id="p1">%s</p>' % (t, p), lang="ja"))
             for i, (t, p) in enumerate(chapters, 1)]
    nav = xhtml("目次", '<nav xmlns:epub="http://www.idpf.org/2007/ops" epub:type="toc"><ol>' +
                "".join('<li><a href="c%d.xhtml">%s</a><ol><li><a href="c%d.xhtml#p1">本文</a></li></ol></li>'
                        % (i, t, i) for i, (t, _) in enumerate(chapters, 1)) + '</ol></nav>', lang="ja")
    write_epub([("content.opf", opf("3.0", "吾輩は猫である", "ja",
                                    [("nav", "nav.xhtml", "application/xhtml+xml", ' properties="nav"')] +
                                    [("c%d" % i, "c%d.xhtml" % i, "application/xhtml+xml", "") for i in range(1, 4)],
                                    ["c1", "c2", "c3"],
                                    '<dc:creator>夏目漱石</dc:creator>'
                                    '<meta property="dcterms:modified">2020-01-01T00:00:00Z</meta>')),
                ("nav.xhtml", nav)] + pages)
    texts = [t + p for t, p in chapters]
    open(os.path.join(folder, "source-contents"), "w").write("6")

elif case in ("chm-nosystem", "chm-dead"):
    def page(title, body, charset="gb2312"):
        return ('<html><head><meta http-equiv="Content-Type" content="text/html; charset=%s"><title>%s</title>'
                '</head><body>%s</body></html>' % (charset, title, body)).encode("gbk")
    pages = [("index.htm", "帮助主页", "<h1>帮助主页</h1><p>欢迎使用灯塔帮助，请从目录选择主题。</p>"),
             ("aaa.htm", "安装", "<h1>安装</h1><p>运行安装程序，按提示完成安装。</p>"),
             ("topics/use.htm", "使用", "<h1>使用</h1><p>打开灯塔，选择“开始”。</p>")]
    os.makedirs(os.path.join(folder, "topics"), exist_ok=True)
    for name, title, body in pages:
        open(os.path.join(folder, name), "wb").write(page(title, body))
    entries = [("帮助主页", "index.htm"), ("安装", "aaa.htm"), ("使用", "topics/use.htm")]
    if case == "chm-dead":
        entries += [("已删除的主题", "removed.htm"), ("另一个", "topics/none.htm#x")]
    hhc = ('<html><body><ul>' + "".join('<li><object type="text/sitemap"><param name="Name" value="%s">'
                                        '<param name="Local" value="%s"></object>' % e for e in entries) +
           '</ul></body></html>').encode("gbk")
    open(os.path.join(folder, "toc.hhc"), "wb").write(hhc)
    options = "[OPTIONS]\nCompiled file=help.chm\nContents file=toc.hhc\nLanguage=0x804\n"
    if case == "chm-dead":
        options += "Title=Dead Links\nDefault topic=index.htm\n"
    open(os.path.join(folder, "help.hhp"), "w").write(options + "\n[FILES]\n" + "\n".join(p[0] for p in pages) + "\n")
    import re
    texts = [re.sub("<[^>]+>", "", p[2]) for p in pages]
    open(os.path.join(folder, "source-contents"), "w").write(str(len(entries)))

elif case == "poems":
    red, reset = "\x1b[1;31m", "\x1b[0m"
    text = (red + "唐诗选读" + reset + "\n\n"
            "静夜思\n作者：李白\n床前明月光，\n疑是地上霜。\n举头望明月，\n低头思故乡。\n\n"
            "春晓\n作者：孟浩然\n春眠不觉晓，\n处处闻啼鸟。\n夜来风雨声，\n花落知多少。\n\n"
            "秋浦歌\n作者：李白\n\n其一\n\n秋浦长似秋，萧条使人愁。\n客愁不可度，行上东大楼。\n\n"
            "其二\n\n秋浦猿夜愁，黄山堪白头。\n清溪非陇水，翻作断肠流。\n\n"
            "其三\n\n秋浦锦驼鸟，人间天上稀。\n山鸡羞渌水，不敢照毛衣。\n")
    open(os.path.join(folder, "poems.txt"), "wb").write(text.replace("\n", "\r\n").encode("gbk"))
    texts = [text.replace(red, "").replace(reset, "")]
    open(os.path.join(folder, "source-contents"), "w").write("0")

elif case == "wrapped":
    paragraphs = [
        "The keeper climbed the stairs at dusk, as he had done every evening for thirty years, and lit the "
        "great lamp that turned above the rocks; its beam swept the water and the ships that passed far out "
        "saw it and knew where they were.",
        "In winter the storms came from the west and the spray reached the gallery, and on those nights he "
        "did not sleep at all but sat beside the lamp with a lantern of his own and a book he never finished.",
        "When the relief boat came in spring it brought oil, flour, letters and a boy who would learn the "
        "work; the keeper showed him the stairs, the lamp and the log, and said nothing of the winter nights.",
    ]
    text = "THE LIGHTHOUSE\n\n"
    for n, chapter in enumerate([paragraphs[:2], paragraphs[2:]], 1):
        text += "Chapter %d\n\n" % n
        for p in chapter:
            text += "\n".join(textwrap.wrap(p, 70, initial_indent="    ")) + "\n"
        text += "\n"
    open(os.path.join(folder, "wrapped.txt"), "w").write(text)
    texts = [text]
    open(os.path.join(folder, "source-contents"), "w").write("2")
    open(os.path.join(folder, "paragraphs"), "w").write(str(len(paragraphs)))

open(os.path.join(folder, "source.txt"), "w").write("\n".join(texts))
