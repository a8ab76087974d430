#!/usr/bin/env bash
# Hostile pictures and style sheets through `ebook-tool epub` and `import`:
# - the 58-byte Radiance picture that made an older decoder loop forever,
#   as a page picture named .bmp (epub) and as an EPUB's cover (import):
#   each command ends, within a bound a slow machine keeps, with a note;
# - style sheets that spell url() and @import with escapes, image-set()
#   strings, and an SVG picture with a script, event attributes, external
#   pictures and a foreignObject: the EPUB holds no remote reference and
#   nothing active, and epubcheck finds no error and no warning.
# - a CHM compiled here, then damaged 7 bytes at a time at 60 places across the whole
#   file (its directory, LZX stream and reset table among them): each import
#   ends with status 0 or an error (1, or 2: the source could not be read),
#   never by a signal or a time-out.
# Usage: epub_hostile_test.sh SOURCE_ROOT WORK_DIR TOOL [EMULATOR...]
set -uo pipefail
src=$1 work=$2
shift 2
tool=("$@")
. "$src/tests/tool/harness.sh"
bare=$src/tests/tool/bare-reader.bin
. "$src/tests/epub/epubcheck.sh"
# Generous: a healthy run takes a second or two.
bound=60
radiance() { printf '#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 8\n\002\002\000\010\000\000\000\000\000\000\000\000\000'; }

# A page picture named .bmp that is the Radiance picture.
mkdir -p hdr/book
cp -r "$src/samples/book/." hdr/book/
radiance > hdr/book/pic.bmp
[ "$(wc -c < hdr/book/pic.bmp)" -eq 58 ] || fail "the Radiance fixture is not 58 bytes"
printf '<img src="pic.bmp">' >> hdr/book/index.htm
run pack --reader "$bare" --out hdr.exe --settings "$src/samples/settings.ini" \
  --contents "$src/samples/contents.txt" hdr/book > /dev/null 2>&1 || fail "pack of the Radiance book"
start=$(date +%s)
timeout "$bound" "${tool[@]}" epub hdr.exe --out hdr.epub > out.txt 2> err.txt
rc=$?
echo "epub of the Radiance book: status $rc after $(($(date +%s) - start)) s"
# Status 1: written, with notes.
[ $rc -eq 1 ] || fail "epub of the Radiance book: status $rc (124: still running after $bound s), $(cat err.txt)"
grep -qi "pic.bmp" out.txt err.txt || fail "no note names pic.bmp: $(cat out.txt err.txt)"
epubcheck hdr.epub

# An EPUB whose cover is the Radiance picture, imported.
python3 - <<'PY' || fail "making cover.epub"
import zipfile
hdr = open("hdr/book/pic.bmp", "rb").read()
with zipfile.ZipFile("cover.epub", "w") as z:
    z.writestr("mimetype", "application/epub+zip", compress_type=zipfile.ZIP_STORED)
    z.writestr("META-INF/container.xml", '<?xml version="1.0"?><container version="1.0" '
               'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile '
               'full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>')
    z.writestr("OEBPS/content.opf", '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" '
               'version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
               '<dc:identifier id="id">x</dc:identifier><dc:title>Cover</dc:title><dc:language>en</dc:language>'
               '<meta name="cover" content="cover"/></metadata><manifest>'
               '<item id="cover" href="cover.bmp" media-type="image/bmp" properties="cover-image"/>'
               '<item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/></manifest>'
               '<spine><itemref idref="c1"/></spine></package>')
    z.writestr("OEBPS/c1.xhtml", '<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head>'
               '<title>One</title></head><body><p>One.</p></body></html>')
    z.writestr("OEBPS/cover.bmp", hdr)
PY
start=$(date +%s)
timeout "$bound" "${tool[@]}" import cover.epub imported > out.txt 2> err.txt
rc=$?
echo "import of the Radiance cover: status $rc after $(($(date +%s) - start)) s"
[ $rc -eq 0 ] || fail "import of the Radiance cover: status $rc (124: still running after $bound s), $(cat err.txt)"
grep -q "cover.bmp" out.txt err.txt || fail "no note names the cover: $(cat out.txt err.txt)"
[ ! -e imported/controls/logo.bmp ] || fail "a logo was made of the Radiance cover"

# Hostile style sheets and an SVG picture.
mkdir -p css/book
cp -r "$src/samples/book/." css/book/
cat > css/book/style.css <<'CSS'
@\69mport "http://remote.example/1.css";
@import url(http://remote.example/2.css);
p { background: \75 rl(http://remote.example/3.png); }
h1 { background: u\rl(http://remote.example/4.png); }
h2 { background-image: image-set("http://remote.example/5.png" 1x, "local.png" 2x); }
h3 { background: URL( "http://remote.example/6.png" ); }
h4 { background: url(ht\74p://remote.example/7.png); }
h5 { color: red; background: url(local.png); }
CSS
python3 - <<'PY' || fail "making the pictures"
import struct, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)) + \
      chunk(b"IDAT", zlib.compress(b"\0\xff\0\0")) + chunk(b"IEND", b"")
open("css/book/local.png", "wb").write(png)
open("css/book/pic.svg", "w").write(
    "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='10' height='10' "
    "onload='alert(1)'><script>alert(2)</script>"
    "<image xlink:href='http://remote.example/8.png' width='5' height='5'/>"
    "<image xlink:href='local.png' width='5' height='5'/>"
    "<rect width='5' height='5' fill='red' onclick='alert(3)'/>"
    "<foreignObject width='5' height='5'><iframe xmlns='http://www.w3.org/1999/xhtml' "
    "src='http://remote.example/9.htm'></iframe></foreignObject></svg>")
PY
printf '<link rel="stylesheet" href="style.css"><h5>x</h5><img src="pic.svg" alt="svg">' >> css/book/index.htm
run pack --reader "$bare" --out css.exe --settings "$src/samples/settings.ini" \
  --contents "$src/samples/contents.txt" css/book > /dev/null 2>&1 || fail "pack of the hostile CSS book"
run epub css.exe --out css.epub > out.txt 2> err.txt
[ $? -le 1 ] && [ -f css.epub ] || fail "epub of the hostile CSS book: $(cat err.txt)"
epubcheck css.epub
python3 - css.epub <<'PY' || fail "what the hostile CSS book's EPUB holds"
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
css = z.read(next(n for n in z.namelist() if n.lower().endswith("style.css"))).decode()
svg = z.read(next(n for n in z.namelist() if n.lower().endswith("pic.svg"))).decode()
remote = [n for n in z.namelist() if "remote.example" in z.read(n).decode("utf-8", "replace")]
print("remote references left:", remote)
assert not remote, remote
for gone in ("script", "alert", "onload", "onclick", "foreignObject", "iframe"):
    assert gone not in svg, (gone, svg)
assert 'URL("LOCAL.PNG")' in css.upper() and "LOCAL.PNG" in svg.upper(), (css, svg)
PY
# A damaged CHM: an error, never a signal.
if command -v chmcmd > /dev/null; then
  mkdir -p help
  (
    cd help || exit 1
    for n in 1 2 3 4 5 6; do
      printf '<html><head><title>Page %s</title></head><body><p>%s</p></body></html>' "$n" \
        "$(head -c 3000 /dev/zero | tr '\0' "$n")" > "page$n.htm"
    done
    printf '<html><body><ul><li><object type="text/sitemap"><param name="Name" value="One"><param name="Local" value="page1.htm"></object></ul></body></html>' > toc.hhc
    printf '[OPTIONS]\nCompiled file=help.chm\nContents file=toc.hhc\nDefault topic=page1.htm\nTitle=Help\n\n[FILES]\npage1.htm\npage2.htm\npage3.htm\npage4.htm\npage5.htm\npage6.htm\n' > help.hhp
    chmcmd help.hhp > chmcmd.log 2>&1
  ) || fail "chmcmd: $(tail -3 help/chmcmd.log)"
  run import help/help.chm help-book > out.txt 2> err.txt || fail "import of the sound CHM: $(cat err.txt)"
  size=$(wc -c < help/help.chm)
  signals=0 errors=0 tried=0
  for ((at = 0; at < size; at += size / 60 + 1)); do
    cp help/help.chm damaged.chm
    printf '\377\000\377\000\125\252\377' | dd of=damaged.chm bs=1 seek="$at" conv=notrunc status=none
    rm -rf damaged-book
    timeout "$bound" "${tool[@]}" import damaged.chm damaged-book > out.txt 2> err.txt
    rc=$?
    tried=$((tried + 1))
    [ $rc -eq 1 ] || [ $rc -eq 2 ] && errors=$((errors + 1))
    if [ $rc -gt 2 ]; then
      signals=$((signals + 1))
      fail "the CHM damaged at $at: status $rc, $(head -c 300 err.txt)"
    fi
  done
  echo "damaged CHMs: $tried imported, $errors ended in an error, $signals otherwise"
  [ "$errors" -gt 0 ] || fail "no damage was found"
else
  fail "chmcmd is not installed (scripts/install-deps.sh installs fp-utils)"
fi

finish "hostile epub and import"
