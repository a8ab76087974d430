#!/usr/bin/env python3
"""Damages one entry of a packed book in place: bytes in the middle of its
stored zlib data are overwritten, so that inflating it fails.
Usage: damage_entry.py BOOK NAME"""
import sys

path, name = sys.argv[1], sys.argv[2].encode("gbk")
data = bytearray(open(path, "rb").read())
start = data.find(b"#1!#" + name + b"\xb6")
if start < 0:
    sys.exit("no entry " + sys.argv[2])
at = start + 4 + len(name) + 1 + 8
data[at:at + 12] = b"\xff" * 12
open(path, "wb").write(data)
