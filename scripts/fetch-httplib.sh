#!/usr/bin/env bash
# Puts cpp-httplib's single header (and its licence) into
# build/third_party/cpp-httplib/ (a link into the user's cache folder, see
# third-party-cache.sh) for the Windows build of the book server.
# Debian's libcpp-httplib-dev splits the library into a header and a Linux
# shared library, so the cross build takes the full header from Debian's
# source package of the same version instead, with Debian's patches applied.
# Usage: scripts/fetch-httplib.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/third-party-cache.sh"
dest=$third_party/cpp-httplib
die() { echo "fetch-httplib: $*" >&2; exit 1; }

version=$(dpkg-query -W -f='${Version}' libcpp-httplib-dev 2>/dev/null) ||
  die "libcpp-httplib-dev is not installed (scripts/install-deps.sh installs it)"
[ -n "$version" ] || die "libcpp-httplib-dev is not installed (scripts/install-deps.sh installs it)"
# The header does not carry Debian's revision: the version is kept beside it.
if [ -f "$dest/httplib.h" ] && [ -f "$dest/LICENSE" ] && [ "$(cat "$dest/VERSION" 2>/dev/null)" = "$version" ]; then
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "fetch-httplib: fetching the source of cpp-httplib $version from Debian"
debian_source "$work" cpp-httplib "$version"
[ -f "$work/cpp-httplib/httplib.h" ] || die "the source package has no httplib.h"
[ -f "$work/cpp-httplib/LICENSE" ] || die "the source package has no LICENSE"

mkdir -p "$dest"
cp "$work/cpp-httplib/httplib.h" "$work/cpp-httplib/LICENSE" "$dest/"
echo "$version" >"$dest/VERSION"
echo "fetch-httplib: $dest/httplib.h ($version)"
