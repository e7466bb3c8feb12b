#!/bin/sh

# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

# Uses an installed ZelkIo as its users do, with no library path of ours set:
# builds examples/list-modules.c against it through pkg-config and through
# find_package(ZelkIo), runs both under the installed zelkio-sim and compares
# their output with the build tree's own example, and asks every installed
# program for its version; the unpacked packages also run the Python bindings.
#
#   check-tree.sh install BUILD_DIR SOURCE_DIR CC CMAKE REF_SIM REF_CLIENT PROGRAMS
#   check-tree.sh debs    DEB_DIR   SOURCE_DIR CC CMAKE REF_SIM REF_CLIENT PROGRAMS
#
# REF_SIM and REF_CLIENT are the build tree's zelkio-sim and list-modules;
# PROGRAMS, the programs that must be installed (one argument).
# install: `cmake --install BUILD_DIR` into a temporary prefix; the programs
#   must run from there as they are, and still after the prefix is moved.
# debs: the build machine's .deb files in DEB_DIR unpacked into a scratch
#   root (dpkg -x); the loader is pointed at the root's library directory,
#   where an installed system has it by default.
set -eu
mode=$1 target=$2 source=$3 cc=$4 cmake=$5 ref_sim=$6 ref_client=$7 programs=$8
unset LD_LIBRARY_PATH LD_PRELOAD PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR ZELKIO_SIM_ROOT

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "check-tree: $*" >&2
    exit 1
}

case $mode in
install)
    prefix=$work/prefix
    "$cmake" --install "$target" --prefix "$prefix" >"$work/install.log" ||
        { cat "$work/install.log" >&2; fail "cmake --install failed"; }
    ;;
debs)
    arch=$(dpkg --print-architecture)
    found=0
    for deb in "$target"/*_"$arch".deb "$target"/*_all.deb; do
        [ -e "$deb" ] || continue
        dpkg -x "$deb" "$work/root"
        found=$((found + 1))
    done
    [ "$found" -gt 0 ] || fail "no $arch packages in $target"
    prefix=$work/root/usr
    ;;
*) fail "unknown mode $mode" ;;
esac

pc=$(find "$prefix" -name zelkio.pc)
[ -n "$pc" ] || fail "zelkio.pc is not installed"
pcdir=$(dirname "$pc")
libdir=$(dirname "$pcdir")
if [ "$mode" = debs ]; then
    export PKG_CONFIG_SYSROOT_DIR="$work/root" LD_LIBRARY_PATH="$libdir"
fi
export PKG_CONFIG_PATH="$pcdir"

# Through pkg-config; the client itself finds the library by its RUNPATH.
[ "$(pkg-config --modversion zelkio)" = "$("$prefix/bin/zelkio-sim" --version | cut -d' ' -f2)" ] ||
    fail "pkg-config and zelkio-sim disagree on the version"
# shellcheck disable=SC2046 # pkg-config's output is a list of words
"$cc" -o "$work/client-pkgconfig" "$source/examples/list-modules.c" \
    $(pkg-config --cflags --libs zelkio) -Wl,-rpath,"$libdir"

# Through find_package; a major version other than the installed one is refused.
mkdir "$work/project"
cp "$source/examples/list-modules.c" "$work/project/"
cat >"$work/project/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(client C)
find_package(ZelkIo 2 REQUIRED)
add_executable(list-modules list-modules.c)
target_link_libraries(list-modules PRIVATE ZelkIo::ZelkIo)
find_package(ZelkIo 1 QUIET)
if(ZelkIo_FOUND)
  message(FATAL_ERROR "ZelkIo 1 was accepted")
endif()
EOF
"$cmake" -S "$work/project" -B "$work/project/build" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log" 2>&1 ||
    { cat "$work/cmake.log" >&2; fail "find_package(ZelkIo) failed"; }
"$cmake" --build "$work/project/build" >"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; fail "building against ZelkIo::ZelkIo failed"; }

"$ref_sim" run -- "$ref_client" >"$work/expected"
grep -q DO1 "$work/expected" || fail "the build tree's example does not list DO1"
for client in "$work/client-pkgconfig" "$work/project/build/list-modules"; do
    "$prefix/bin/zelkio-sim" run -- "$client" >"$work/actual" || fail "$client failed"
    diff -u "$work/expected" "$work/actual" || fail "$client printed something else"
done

# check_versions PREFIX: the programs are in PREFIX/bin, the daemon in
# PREFIX/sbin.
check_versions() {
    for program in $programs; do
        path=$1/bin/$program
        [ -x "$path" ] || path=$1/sbin/$program
        [ -x "$path" ] || fail "$program is not installed"
        out=$("$path" --version) || fail "$program --version failed"
        case $out in
        "$program "*) ;;
        *) fail "$program --version printed: $out" ;;
        esac
    done
    # The simulator finds its preload beside itself.
    "$1/bin/zelkio-sim" run -- "$1/bin/quorb" --version >/dev/null || fail "zelkio-sim run failed in $1"
}
check_versions "$prefix"
# The Python bindings, where a system's python3 finds them (the library on
# the loader's path, as a package installs it).
if [ "$mode" = debs ] && [ -x /usr/bin/python3 ]; then
    PYTHONPATH="$prefix/lib/python3/dist-packages" "$prefix/bin/zelkio-sim" run -- \
        /usr/bin/python3 -m zelkio >"$work/python" || fail "python3 -m zelkio failed"
    grep -q DO1 "$work/python" || fail "python3 -m zelkio does not list DO1"
fi
if [ "$mode" = install ]; then
    mv "$prefix" "$work/moved"
    check_versions "$work/moved"
fi
echo "installed tree works ($mode)"
