#!/bin/sh

# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

# The library's name and SONAME follow the 2.0.9 convention, and at run time
# it needs libc and libxml2 only (sanitized builds also need their runtimes).
set -eu
library=$1
mode=$2
dir=$(dirname "$library")
fail() { echo "$*" >&2; exit 1; }

[ "$(basename "$(readlink -f "$library")")" = libZelkIo.so.2.0.9 ] || fail "file is not libZelkIo.so.2.0.9"
[ "$(readlink "$dir/libZelkIo.so.2")" = libZelkIo.so.2.0.9 ] || fail "libZelkIo.so.2 does not point at 2.0.9"
[ "$(readlink "$dir/libZelkIo.so")" = libZelkIo.so.2 ] || fail "libZelkIo.so does not point at .so.2"

soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libZelkIo.so.2 ] || fail "SONAME is '$soname'"

needed=$(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
case $mode in
plain) [ "$needed" = "libc.so.6 libxml2.so.2 " ] || fail "NEEDED is '$needed'" ;;
*) echo "$needed" | grep -q stdc++ && fail "NEEDED has libstdc++: '$needed'" ;;
esac
echo "SONAME $soname, NEEDED $needed"
