#!/bin/sh

# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

# Holds the configuration file zelkiod is installed with to zelkiod itself:
# as shipped it must read without complaint and change nothing; each
# setting it shows commented out, once uncommented, must be one zelkiod
# knows, at zelkiod's default (listen, which has none, at the value shown);
# and every setting --print-config prints must be shown.
#
#   check-config.sh ZELKIOD CONFIG
set -eu
zelkiod=$1 config=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "check-config: $*" >&2
    exit 1
}

: >"$work/empty.toml"
"$zelkiod" --config "$work/empty.toml" --print-config >"$work/defaults"
"$zelkiod" --config "$config" --print-config >"$work/shipped" || fail "zelkiod does not read $config"
diff -u "$work/defaults" "$work/shipped" || fail "$config as shipped changes zelkiod's settings"

sed 's/^#\([a-z_]* = \)/\1/' "$config" >"$work/uncommented.toml"
listen=$(sed -n 's/^listen = "\(.*\)"$/\1/p' "$work/uncommented.toml")
[ -n "$listen" ] || fail "$config shows no Modbus listen address"
"$zelkiod" --config "$work/uncommented.toml" --print-config >"$work/shown" ||
    fail "zelkiod does not read $config uncommented"
"$zelkiod" --config "$work/empty.toml" --modbus "$listen" --print-config >"$work/expected"
diff -u "$work/expected" "$work/shown" || fail "a setting shown in $config is not at zelkiod's default"

# keys FILE: every setting's key, with its table ("[modbus]write").
keys() {
    awk '/^\[/ { table = $1 } /^[a-z_]+ = / { print table $1 }' "$1" | sort
}
keys "$work/expected" >"$work/expected-keys"
keys "$work/uncommented.toml" >"$work/shown-keys"
diff -u "$work/expected-keys" "$work/shown-keys" || fail "$config does not show every setting"
echo "$config shows every setting of zelkiod at its default"
