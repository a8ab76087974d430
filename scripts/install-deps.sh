#!/usr/bin/env bash
# Installs what the build and the tests need, only when something is missing.
# Usage: scripts/install-deps.sh [native|all]   (default: all)
set -euo pipefail
want=${1:-all}

native_pkgs="cmake ccache g++ make python3 clang-format libgtest-dev libbenchmark-dev zlib1g-dev clang libclang-rt-14-dev googletest pkg-config libcpp-httplib-dev dpkg-dev chromium nodejs
             libxml2-dev libminizip-dev libstb-dev libdeflate-dev epubcheck default-jre-headless libmspack-dev fp-utils jing nginx-light time libmicrohttpd-dev
             libxapian-dev xapian-tools nlohmann-json3-dev patch"
windows_pkgs="g++-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64 xvfb xauth fonts-wqy-microhei imagemagick x11-apps x11-utils xdotool locales"

pkgs=$native_pkgs
[ "$want" = all ] && pkgs="$pkgs $windows_pkgs"

missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
if [ -n "$missing" ]; then
  echo "installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

# The book server's HTTP library: the single header every build uses (in build/).
"$(dirname "$0")/fetch-httplib.sh"
# The C libraries cross-built for the Windows programs (EPUB writer, inflation).
if [ "$want" = all ]; then "$(dirname "$0")/build-mingw-libs.sh"; fi

# The web reader's browser test: playwright-core, pinned by tests/web/package-lock.json.
root=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -d "$root/tests/web/node_modules/playwright-core" ] || [ ! -d "$root/tests/web/node_modules/axe-core" ]; then
  command -v npm >/dev/null || ${SUDO:-} apt-get install -y -qq --no-install-recommends npm >/dev/null
  (cd "$root/tests/web" && npm ci --no-audit --no-fund >/dev/null)
fi
