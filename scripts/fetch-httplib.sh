#!/usr/bin/env bash
# Puts cpp-httplib's single header (and its licence) into
# build/third_party/cpp-httplib/ (a link into the user's cache folder, see
# third-party-cache.sh) for the Windows build of the book server.
# Debian's libcpp-httplib-dev splits the library into a header and a Linux
# shared library, so the cross build takes the full header from Debian's
# source package of the same version instead, with Debian's patches applied.
# Uses apt-get with its own, temporary source list and state folder: the
# system's apt configuration is left as it is.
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
command -v dpkg-source >/dev/null || die "dpkg-source is missing (package dpkg-dev)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/archives/partial"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat >"$work/sources.list" <<EOF
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main
EOF
apt_opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
          -o "Dir::State::Lists=$work/lists" -o "Dir::Cache::Archives=$work/archives"
          -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
echo "fetch-httplib: fetching the source of cpp-httplib $version from Debian"
apt-get "${apt_opts[@]}" -qq update >"$work/log" 2>&1 || { cat "$work/log" >&2; die "apt-get update failed"; }
(cd "$work" && apt-get "${apt_opts[@]}" -qq source --download-only "cpp-httplib=$version") >"$work/log" 2>&1 ||
  { cat "$work/log" >&2; die "cannot download the source package cpp-httplib $version"; }
# Unpacking applies Debian's patches (the security fixes of the +debNuM versions).
upstream=${version#*:}
dpkg-source -q -x "$work/cpp-httplib_${upstream}.dsc" "$work/src" >"$work/log" 2>&1 ||
  { cat "$work/log" >&2; die "cannot unpack the source package"; }
[ -f "$work/src/httplib.h" ] || die "the source package has no httplib.h"
[ -f "$work/src/LICENSE" ] || die "the source package has no LICENSE"

mkdir -p "$dest"
cp "$work/src/httplib.h" "$work/src/LICENSE" "$dest/"
echo "$version" >"$dest/VERSION"
echo "fetch-httplib: $dest/httplib.h ($version)"
