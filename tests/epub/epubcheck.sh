# Sourced by the EPUB test scripts after tests/tool/harness.sh.
# epubcheck FILE: passes only with "0 errors / 0 warnings".
jar=/usr/share/java/epubcheck.jar
epubcheck() {
  if [ ! -f "$jar" ] || ! command -v java > /dev/null; then
    fail "epubcheck is not installed (scripts/install-deps.sh installs it)"
    return
  fi
  java -jar "$jar" "$1" > "$1.check" 2>&1
  grep -q "Messages: 0 fatals / 0 errors / 0 warnings" "$1.check" || fail "epubcheck $1: $(grep -E 'ERROR|WARNING|FATAL' "$1.check" | head -5)"
}
