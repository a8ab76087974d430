#!/usr/bin/env python3
"""Writes the project folder of a tag-soup book: pages the way old books hold
them (no charset, gb2312, big5, utf-8, a UTF-8 BOM, a byte that is no GBK, a
Chinese folder), links in other letter case and through http://ebook/, a link
to an absent page, a BMP picture, GBK CSS, a script, a page command link.
Usage: make_soup_book.py DIR"""
import os
import struct
import sys

out = sys.argv[1]
book = os.path.join(out, "book")


def write(name, data):
    # File names in UTF-8, as the sample book's: pack stores them as GBK.
    path = os.path.join(book.encode(), name.encode("utf-8"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def bmp(width, height):
    row = (width * 3 + 3) & ~3
    pixels = b"".join(bytes([0, 0, 255] * width) + b"\0" * (row - width * 3) for _ in range(height))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


# The home page: no charset (GBK), upper case, unclosed and misnested tags,
# unquoted attributes, bare "&", &nbsp;, a script and event handlers, a
# command link, links in other letter case, through http://ebook/, to an
# absent page, a BMP, a table and a list with stray text.
write("index.htm", """<HTML><HEAD><TITLE>汤圆 & 饺子</TITLE>
<LINK REL=stylesheet HREF=STYLE.CSS>
<SCRIPT>document.write("<p>脚本</p>")</SCRIPT>
</HEAD><BODY BGCOLOR=#ffffcc onload="alert(1)">
<CENTER><FONT COLOR=red SIZE=5 FACE=宋体>标题&nbsp;一</CENTER></FONT>
<P>第一段 <B>粗体 <I>粗斜体</B> 斜体</I> A&B
<P ALIGN=center>第二段<IMG SRC=Pic.BMP ALT=图片 WIDTH=2 HEIGHT=2 onclick="x()">
<UL>列表前的字<LI>一<LI>二</UL>
<TABLE BORDER=1 WIDTH=80%>表格前的字<TR><TD>甲<TD>乙</TR></TABLE>
<A HREF="GB2312.HTM">gb2312</A> <a href="http://ebook/big5.htm#Part2">big5</a>
<a href=utf8.htm>utf-8</a> <a href="bom.htm">bom</a> <a href='invalid.htm'>invalid</a>
<a href="中文目录/页面.htm">中文</a> <a href="%D6%D0%CE%C4%C4%BF%C2%BC/%D2%B3%C3%E6.htm">escaped</a>
<a href="absent.htm">不在</a> <a href="#DO#SHOW#hello">命令</a> <a href="javascript:void(0)">脚本链接</a>
<a href="http://example.com/a b">外部</a> <a href="damaged.htm">坏页</a>
<div><span><p>块在行内</p></span></div>
</BODY></HTML>""".encode("gbk"))
write("gb2312.htm", '<html><head><meta http-equiv="Content-Type" content="text/html; charset=gb2312"><title>简体</title></head><body><p>简体中文页面<a href="INDEX.HTM">回首页</a></body></html>'.encode("gb2312"))
write("big5.htm", '<html><head><meta charset=big5><title>繁體</title></head><body><p>繁體中文頁面</p><h2 id=part2>第二部分</h2></body></html>'.encode("big5"))
write("utf8.htm", '<html><head><meta charset="utf-8"><title>UTF-8 页</title></head><body><p>UTF-8 页面 ✓ €</p></body></html>'.encode("utf-8"))
write("bom.htm", b"\xef\xbb\xbf" + "<html><head><title>BOM 页</title></head><body><p>有 BOM 的页面</p></body></html>".encode("utf-8"))
write("invalid.htm", "<html><head><title>坏字节</title></head><body><p>前".encode("gbk") + b"\xff" + "后</p></body></html>".encode("gbk"))
write("中文目录/页面.htm", '<html><head><title>中文目录的页面</title></head><body><p>在中文目录里<img src="../pic.bmp"></p><a href="../index.htm">返回</a></body></html>'.encode("gbk"))
write("damaged.htm", "<html><body><p>这一页将被损坏</p></body></html>".encode("gbk") * 20)
write("style.css", ('@charset "gbk";\n@import "zlast.css";\nbody { font-family: "宋体"; background: url(PIC.bmp) no-repeat; }\n'
                    'p { direction: rtl; unicode-bidi: embed; color: #333 }\n}\nh2 { color: #600').encode("gbk"))
write("zlast.css", b"p { margin: 0 }\n")  # imported by a sheet before it
write("script.js", b"alert('never runs');\n")
write("pic.bmp", bmp(2, 2))
with open(os.path.join(out, "settings.ini"), "w", encoding="utf-8") as f:
    f.write("[cSettings]\nDATA=1111111111000000000000000000201110\nhome=index.htm\n\n"
            "[cInfo]\ntitle=乱码汤\nauthor=测试者\n")
with open(os.path.join(out, "contents.txt"), "w", encoding="utf-8") as f:
    f.write("首页\tindex.htm\n  简体\tgb2312.htm\n  繁體\tbig5.htm\n中文目录\t中文目录/页面.htm\n")
