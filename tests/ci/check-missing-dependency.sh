#!/bin/sh

# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

# A test whose dependency is missing never drops out of a CI run unseen:
# configures SOURCE_DIR with a Python that cannot import pymodbus.client
# (its python3-serial-asyncio missing, as a fresh Debian has it when
# recommends are not installed). With CI=true configuring must fail, naming
# the package; without it, it must succeed with a warning and leave the
# Modbus clients' test out.
#
#   check-missing-dependency.sh SOURCE_DIR CMAKE GENERATOR PYTHON
set -eu
source=$1 cmake=$2 generator=$3 python=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "check-missing-dependency: $*" >&2
    exit 1
}

# The distribution's Python, but with a serial_asyncio that is not there.
mkdir "$work/hidden" "$work/hidden/serial_asyncio"
echo 'raise ModuleNotFoundError("No module named serial_asyncio", name="serial_asyncio")' \
    >"$work/hidden/serial_asyncio/__init__.py"
printf '#!/bin/sh\nPYTHONPATH=%s exec %s "$@"\n' "$work/hidden" "$python" >"$work/python3"
chmod +x "$work/python3"
"$work/python3" -c 'import pymodbus.client' 2>/dev/null &&
    fail "the Python without serial_asyncio still imports pymodbus.client"

configure() {
    "$cmake" -S "$source" -B "$work/build" -G "$generator" -DZELKIO_BUILD_BENCH=OFF \
        -DPython3_EXECUTABLE="$work/python3" >"$work/out" 2>"$work/err"
}

rm -rf "$work/build"
if CI=true configure; then
    fail "CI=true: configured without the Modbus clients' dependencies"
fi
for named in python3-serial-asyncio "No module named serial_asyncio"; do
    grep -q "$named" "$work/err" ||
        { cat "$work/err" >&2; fail "CI=true: the error does not name $named"; }
done

rm -rf "$work/build"
(unset CI; configure) || { cat "$work/err" >&2; fail "without CI: configuring failed"; }
grep -q "python3-serial-asyncio" "$work/err" ||
    { cat "$work/err" >&2; fail "without CI: no warning names what is missing"; }
if grep -q zelkiod_modbus_clients "$work/build/tests/zelkiod/CTestTestfile.cmake"; then
    fail "without CI: the Modbus clients' test is there without its dependencies"
fi
