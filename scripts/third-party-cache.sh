#!/usr/bin/env bash
# Sourced by the scripts that fetch or cross-build third-party code (which
# also take debian_source, below, from here): makes
# build/third_party a link to a folder in the user's cache, so that every
# clone on this machine shares what was fetched and built once (each library
# is kept under a stamp of its Debian version and its recipe, and built again
# only when either changes). EBOOK_CACHE_DIR moves the cache;
# EBOOK_CACHE_DIR=none keeps build/third_party inside the clone.
# Sets third_party (the folder, through the link) and takes the cache's lock
# for the caller's lifetime, so two clones never build into it at once.
cache_root=${EBOOK_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ebook-reader}
third_party=$root/build/third_party
if [ "$cache_root" != none ]; then
  mkdir -p "$cache_root/third_party" "$root/build"
  if [ -d "$third_party" ] && [ ! -L "$third_party" ]; then
    # A clone that built its own before the cache existed: hand it over
    # when the cache has nothing yet, else drop it.
    if [ -z "$(ls -A "$cache_root/third_party")" ]; then
      cp -a "$third_party/." "$cache_root/third_party/"
    fi
    rm -rf "$third_party"
  fi
  [ "$(readlink "$third_party")" = "$cache_root/third_party" ] || ln -sfn "$cache_root/third_party" "$third_party"
  exec 9>"$cache_root/third_party.lock"
  flock 9
fi
mkdir -p "$third_party"

# debian_source WORK SOURCE VERSION: Debian's source package SOURCE at VERSION
# unpacked into WORK/SOURCE with Debian's patches applied (the security fixes
# of the +debNuM versions). apt-get runs with its own source list and state
# folder in WORK, so the system's apt configuration is left as it is. The
# caller defines die.
debian_source() {
  local work=$1 src=$2 version=$3
  local apt_opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
                  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache::Archives=$work/archives"
                  -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
  if [ ! -f "$work/sources.list" ]; then
    command -v dpkg-source >/dev/null || die "dpkg-source is missing (package dpkg-dev)"
    mkdir -p "$work/lists/partial" "$work/archives/partial"
    local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    cat >"$work/sources.list" <<LIST
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main
LIST
    apt-get "${apt_opts[@]}" -qq update >"$work/log" 2>&1 || { cat "$work/log" >&2; die "apt-get update failed"; }
  fi
  (cd "$work" && apt-get "${apt_opts[@]}" -qq source --download-only "$src=$version") >"$work/log" 2>&1 ||
    { cat "$work/log" >&2; die "cannot download the source package $src $version"; }
  dpkg-source -q -x "$work/${src}_${version#*:}.dsc" "$work/$src" >"$work/log" 2>&1 ||
    { cat "$work/log" >&2; die "cannot unpack the source package $src"; }
}
