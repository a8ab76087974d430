#!/usr/bin/env python3
"""An EPUB 3 whose file names a book cannot hold as they are: pages named
封二.xhtml and 第二章.xhtml (二 is B6 FE in GBK), a style sheet 东.css, a
picture 多.png (the cover) and a#b.png, and Note.xhtml beside note.xhtml;
each is referred to by a link, an img, an SVG image, a stylesheet link, a
CSS url(), a style attribute, the navigation document and the NCX.
Usage: make_names_epub.py OUT.epub"""
import zipfile, struct, zlib, sys
def png(w, h, rgb):
    def chunk(tag, data):
        c = tag + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xffffffff)
    raw = b"".join(b"\0" + bytes(rgb) * w for _ in range(h))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
def page(title, body, head=""):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE html>\n<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">\n'
            '<head><title>%s</title>%s</head>\n<body>\n%s\n</body>\n</html>\n' % (title, head, body))
files = [
 ("OEBPS/Text/封二.xhtml", page("封二", '<p>封面之后。</p><svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><image xlink:href="../Images/多.png" width="4" height="4"/></svg>')),
 ("OEBPS/Text/第一章.xhtml", page("第一章", '<p>第一页的文字。</p>\n<p><a href="第二章.xhtml#s1">下一章</a> <a href="%E7%AC%AC%E4%BA%8C%E7%AB%A0.xhtml">又一次</a> <a href="Note.xhtml">注</a> <a href="note.xhtml">另注</a></p>\n<p><img src="../Images/多.png" alt="多"/><img src="../Images/a%23b.png" alt="x"/></p>\n<p>第二章.xhtml 只是文字。</p>')),
 ("OEBPS/Text/第二章.xhtml", page("第二章", '<h1 id="s1">第二章</h1>\n<p>第二页的词语在这里。</p><p style="background: url(\'../Images/多.png\')">背景</p>', '<link rel="stylesheet" type="text/css" href="../Styles/东.css"/>')),
 ("OEBPS/Text/Note.xhtml", page("注", '<p>注一</p>')),
 ("OEBPS/Text/note.xhtml", page("注", '<p>注二</p>')),
 ("OEBPS/Styles/东.css", 'p { margin: 0 }\nh1 { background: url("../Images/多.png") no-repeat; }\n'),
 ("OEBPS/Images/多.png", png(4, 4, (200, 10, 10))),
 ("OEBPS/Images/a#b.png", png(2, 2, (10, 10, 200))),
 ("OEBPS/nav.xhtml", page("目录", '<nav epub:type="toc"><ol><li><a href="Text/封二.xhtml">封二</a></li><li><a href="Text/第一章.xhtml">第一章</a></li><li><a href="Text/%E7%AC%AC%E4%BA%8C%E7%AB%A0.xhtml#s1">第二章</a></li></ol></nav>')),
 ("OEBPS/toc.ncx", '<?xml version="1.0" encoding="UTF-8"?>\n<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><head/><docTitle><text>名字</text></docTitle><navMap><navPoint id="n1" playOrder="1"><navLabel><text>第一章</text></navLabel><content src="Text/第一章.xhtml"/></navPoint></navMap></ncx>'),
]
manifest = "".join('<item id="i%d" href="%s" media-type="%s"%s/>' % (i, n[len("OEBPS/"):].replace("#", "%23"), 
   {"xhtml": "application/xhtml+xml", "css": "text/css", "png": "image/png", "ncx": "application/x-dtbncx+xml"}[n.rsplit(".",1)[1]],
   ' properties="nav"' if n.endswith("nav.xhtml") else (' properties="cover-image"' if n.endswith("多.png") else ""))
   for i, (n, _) in enumerate(files))
ids = {n: "i%d" % i for i, (n, _) in enumerate(files)}
spine = "".join('<itemref idref="%s"/>' % ids["OEBPS/Text/" + p] for p in ["封二.xhtml", "第一章.xhtml", "第二章.xhtml", "Note.xhtml", "note.xhtml"])
opf = ('<?xml version="1.0" encoding="UTF-8"?>\n<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">'
       '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">x</dc:identifier><dc:title>名字之书</dc:title><dc:language>zh</dc:language></metadata>'
       '<manifest>%s</manifest><spine toc="%s">%s</spine></package>' % (manifest, ids["OEBPS/toc.ncx"], spine))
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
    z.writestr("META-INF/container.xml", '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>')
    z.writestr("OEBPS/content.opf", opf)
    for n, c in files:
        z.writestr(n, c if isinstance(c, bytes) else c.encode("utf-8"), zipfile.ZIP_DEFLATED)
