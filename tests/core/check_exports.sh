#!/bin/sh

# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

# Compares the library's exported dynamic symbols with the names that the
# public header marks ZELKIO_API.
set -eu
header=$1
library=$2
declared=$(mktemp)
exported=$(mktemp)
trap 'rm -f "$declared" "$exported"' EXIT

# Each ZELKIO_API line declares one name: the identifier before "(" for a
# function, before "[" or ";" for a variable.
grep '^ZELKIO_API ' "$header" |
    sed -e 's|/\*.*||' -e 's/(.*//' -e 's/\[.*//' -e 's/;.*//' |
    awk '{ name = $NF; sub(/^\*+/, "", name); print name }' | sort -u >"$declared"
# Sanitized builds add the runtime's own markers (__odr_asan.<variable>).
nm -D --defined-only "$library" | awk '{ print $NF }' | sed 's/@.*//' |
    grep -v '^__odr_asan' | sort -u >"$exported"

if ! diff -u "$declared" "$exported"; then
    echo "exported symbols differ from the header (- header only, + library only)" >&2
    exit 1
fi
echo "$(wc -l <"$declared") symbols match"
