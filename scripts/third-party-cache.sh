#!/usr/bin/env bash
# Sourced by the scripts that fetch or cross-build third-party code: makes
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
  [ -L "$third_party" ] || ln -sfn "$cache_root/third_party" "$third_party"
  exec 9>"$cache_root/third_party.lock"
  flock 9
fi
mkdir -p "$third_party"
