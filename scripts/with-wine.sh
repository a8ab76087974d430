#!/usr/bin/env bash
# Runs a command with a ready Wine: a 64-bit prefix under build/, a Chinese
# locale (so ANSI code page 936 applies), a virtual X display, and Wine's
# services started before the command (a first start inside ctest would hang it).
# Usage: scripts/with-wine.sh COMMAND [ARGS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix}
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree=;mshtml="}
export LOCPATH=$root/build/locale
export LANG=zh_CN.UTF-8 LC_MESSAGES=C
if [ ! -d "$LOCPATH/zh_CN.UTF-8" ]; then
  mkdir -p "$LOCPATH"
  localedef -i zh_CN -f UTF-8 "$LOCPATH/zh_CN.UTF-8" 2>/dev/null || true
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "creating the Wine prefix $WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  # A virtual desktop: closing a window then takes milliseconds, not 2 s.
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
  wineserver -w
fi
# Large enough for a window scaled to 144 DPI (an 800 x 600 book shows at 1200 x 900).
if ! grep -q '"Default"="1920x1200"' "$WINEPREFIX/user.reg" 2>/dev/null; then
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1920x1200 /f >/dev/null 2>&1
  wineserver -w
fi
# No web address leaves the prefix. With no HTML engine, Wine's browser
# control cannot show a page and hands the address of every page the reader
# opens (http://ebook/...) to the program registered for "http" as a URL
# protocol: winebrowser, which starts the host's browser. Without the "URL
# Protocol" mark the control keeps it; and links that a test opens on
# purpose (ShellExecute) reach a winebrowser that knows no browser.
if ! grep -q '"Browsers"=""' "$WINEPREFIX/user.reg" 2>/dev/null; then
  for scheme in http https ftp; do
    wine reg delete "HKCR\\$scheme" /v "URL Protocol" /f >/dev/null 2>&1 || true
  done
  wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "" /f >/dev/null 2>&1
  wineserver -w
fi

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1200x24" "$0" "$@"
fi

wineserver -p 2>/dev/null || true  # already running for this prefix: use it
wine cmd /c exit 0 >/dev/null 2>&1 || true
set +e
"$@"
rc=$?
wineserver -k 2>/dev/null
exit $rc
