#!/usr/bin/env python3
"""Writes the EPUBs the import test feeds to ebook-tool import.

Usage: make_hostile_epub.py KIND OUT
  plain      a small EPUB 3: nav, cover picture, CSS, a picture, a font
  epub2      an EPUB 2 with an NCX and a cover meta
  bomb       one entry inflating to 80 MiB
  liar       the same, its headers claiming 10 bytes
  escape     an entry named ../outside.txt
  drm        an encryption.xml that encrypts a page
  fonts      an encryption.xml that obfuscates a font only (allowed)
  entities   a package that declares XML entities (billion laughs)
  nompt      a zip without the EPUB mimetype
"""
import struct
import sys
import zipfile
import zlib

kind, out = sys.argv[1], sys.argv[2]

CONTAINER = b"""<?xml version="1.0"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>"""

def page(title, body):
    return ("""<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>%s</title>
<link rel="stylesheet" href="css/style.css"/></head>
<body><h1>%s</h1>%s</body></html>""" % (title, title, body)).encode()

def png(width, height):
    raw = b"".join(b"\0" + bytes([200, 30, 30]) * width for _ in range(height))
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))

OPF3 = """<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
<dc:identifier id="id">urn:uuid:1</dc:identifier><dc:title>山居笔记</dc:title><dc:creator>余某</dc:creator>
<dc:language>zh</dc:language></metadata>
<manifest>
<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
<item id="c1" href="text/one.xhtml" media-type="application/xhtml+xml"/>
<item id="c2" href="text/two%20b.xhtml" media-type="application/xhtml+xml"/>
<item id="css" href="text/css/style.css" media-type="text/css"/>
<item id="pic" href="images/pic.png" media-type="image/png"/>
<item id="cover" href="images/cover.png" media-type="image/png" properties="cover-image"/>
<item id="font" href="fonts/f.ttf" media-type="font/ttf"/>
</manifest>
<spine><itemref idref="c1"/><itemref idref="c2"/></spine></package>"""

NAV = """<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>目录</title></head>
<body><nav epub:type="toc"><ol>
<li><a href="text/one.xhtml">第一篇 山</a><ol><li><a href="text/one.xhtml#s2">一节</a></li></ol></li>
<li><a href="text/two%20b.xhtml">第二篇 水</a></li></ol></nav></body></html>"""

def plain(z, opf=OPF3, extra=()):
    z.writestr(zipfile.ZipInfo("mimetype"), b"application/epub+zip")
    z.writestr("META-INF/container.xml", CONTAINER)
    z.writestr("OEBPS/content.opf", opf)
    z.writestr("OEBPS/nav.xhtml", NAV)
    z.writestr("OEBPS/text/one.xhtml", page("山", '<p id="s2">青山<img src="../images/pic.png"/>不老。</p>'))
    z.writestr("OEBPS/text/two b.xhtml", page("水", "<p>绿水长流。</p>"))
    z.writestr("OEBPS/text/css/style.css", b"p { text-indent: 2em }")
    z.writestr("OEBPS/images/pic.png", png(4, 4))
    z.writestr("OEBPS/images/cover.png", png(60, 180))
    z.writestr("OEBPS/fonts/f.ttf", b"\0\1\0\0font")
    for name, data in extra:
        z.writestr(name, data)

with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    if kind == "plain":
        plain(z)
    elif kind == "epub2":
        opf = OPF3.replace('version="3.0"', 'version="2.0"').replace(' properties="nav"', "").replace(
            ' properties="cover-image"', "").replace("<spine>", '<spine toc="ncx">').replace(
            "</manifest>", '<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/></manifest>').replace(
            "</metadata>", '<meta name="cover" content="cover"/></metadata>')
        ncx = """<?xml version="1.0" encoding="utf-8"?>
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><navMap>
<navPoint id="a"><navLabel><text>卷一 山</text></navLabel><content src="text/one.xhtml"/>
<navPoint id="b"><navLabel><text>一节</text></navLabel><content src="text/one.xhtml#s2"/></navPoint></navPoint>
<navPoint id="c"><navLabel><text>卷二 水</text></navLabel><content src="text/two%20b.xhtml"/></navPoint>
</navMap></ncx>"""
        plain(z, opf, [("OEBPS/toc.ncx", ncx)])
    elif kind in ("bomb", "liar"):
        plain(z)
        info = zipfile.ZipInfo("OEBPS/big.txt")
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, b"\0" * (80 << 20))
    elif kind == "escape":
        plain(z, extra=[("../outside.txt", b"escaped")])
    elif kind == "drm":
        plain(z, extra=[("META-INF/encryption.xml", """<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container"
 xmlns:enc="http://www.w3.org/2001/04/xmlenc#"><enc:EncryptedData><enc:EncryptionMethod
 Algorithm="http://www.w3.org/2001/04/xmlenc#aes128-cbc"/><enc:CipherData><enc:CipherReference
 URI="OEBPS/text/one.xhtml"/></enc:CipherData></enc:EncryptedData></encryption>""")])
    elif kind == "fonts":
        plain(z, extra=[("META-INF/encryption.xml", """<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container"
 xmlns:enc="http://www.w3.org/2001/04/xmlenc#"><enc:EncryptedData><enc:EncryptionMethod
 Algorithm="http://www.idpf.org/2008/embedding"/><enc:CipherData><enc:CipherReference
 URI="OEBPS/fonts/f.ttf"/></enc:CipherData></enc:EncryptedData></encryption>""")])
    elif kind == "entities":
        lol = '<!DOCTYPE package [<!ENTITY a "ha"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">' + \
              "".join('<!ENTITY %s "%s">' % (chr(99 + i), ("&%s;" % chr(98 + i)) * 10) for i in range(8)) + "]>"
        plain(z, OPF3.replace("<package", lol + "\n<package").replace("山居笔记", "&j;"))
    elif kind == "nompt":
        z.writestr("hello.txt", b"just a zip")
    else:
        sys.exit("unknown kind " + kind)

if kind == "liar":
    # The headers claim 10 bytes: only the inflation itself may tell.
    data = bytearray(open(out, "rb").read())
    info = zipfile.ZipFile(out).getinfo("OEBPS/big.txt")
    struct.pack_into("<I", data, info.header_offset + 22, 10)
    central = data.find(b"PK\x01\x02")
    while data[central + 46:central + 46 + 13] != b"OEBPS/big.txt":
        central = data.find(b"PK\x01\x02", central + 4)
        assert central > 0, "no central header of OEBPS/big.txt"
    struct.pack_into("<I", data, central + 24, 10)
    open(out, "wb").write(bytes(data))
