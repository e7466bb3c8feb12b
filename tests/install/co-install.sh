#!/bin/sh

# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

# Installs the packages as a PC that cross-builds for the controller holds
# them: libzelkio2 and libzelkio-dev for the PC and for armhf side by side.
#
#   co-install.sh DEB_DIR SOURCE_DIR
#
# First asks apt whether the two architectures' packages install together
# on this system (apt-get install -s). Then, as root, installs them for
# real, with python3-zelkio and zelkio-sim, into a copy-on-write view of
# this system (an overlay of / in a mount namespace of its own, so that the
# system itself is not changed), and there
#   - cross-builds examples/list-modules.c against the armhf package through
#     pkg-config and runs it under the installed zelkio-sim;
#   - imports the Python bindings as root and purges them, which must leave
#     no __pycache__ behind;
#   - installs zelkiod as an image build does, where no systemd runs: the
#     zelkio group is made, the unit enabled (and verified by
#     systemd-analyze, where there is one) but not started, the shipped
#     configuration read; a changed configuration survives reinstalling and
#     purging removes all but the group.
# Before that, both architectures' zelkiod packages are checked for their
# files, conffile and dependencies. Without root only those and apt's answer
# are checked.
set -eu
deb_dir=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
native=$(dpkg --print-architecture)
unset PYTHONDONTWRITEBYTECODE
foreign=armhf
fail() {
    echo "co-install: $*" >&2
    exit 1
}

# debs PACKAGE_ARCH...: the .deb file of each package for each architecture.
debs() {
    for package_arch in "$@"; do
        deb=$(find "$deb_dir" -name "${package_arch%_*}_*_${package_arch##*_}.deb" | head -n 1)
        [ -n "$deb" ] || fail "no ${package_arch%_*} package for ${package_arch##*_} in $deb_dir"
        echo "$deb"
    done
}
libraries=$(debs "libzelkio2_$native" "libzelkio-dev_$native" \
    "libzelkio2_$foreign" "libzelkio-dev_$foreign")
service=$(debs "zelkiod_$native")
config=/etc/zelkio/zelkiod.toml

# check_service_package DEB: the files zelkiod's package must hold, its
# configuration a conffile, the library of its own build, and the
# libraries the daemon links (libmodbus, once the Modbus server is in).
check_service_package() {
    name=$(basename "$1")
    files=$(dpkg-deb --contents "$1" | sed 's/.* \.//')
    for file in /usr/sbin/zelkiod "$config" /usr/share/man/man8/zelkiod.8.gz \
        /usr/share/doc/zelkiod/copyright; do
        echo "$files" | grep -qx "$file" || fail "$name does not hold $file"
    done
    echo "$files" | grep -q '^/\(usr/\)\?lib/systemd/system/zelkiod\.service$' ||
        fail "$name holds no systemd unit zelkiod.service"
    [ "$(dpkg-deb --info "$1" conffiles)" = "$config" ] ||
        fail "$name's conffiles are not $config alone"
    depends=$(dpkg-deb --field "$1" Depends)
    require() {
        case ", $depends" in *", $1"*) ;; *) fail "$name does not depend on $1: $depends" ;; esac
    }
    require "libzelkio2 (= $(dpkg-deb --field "$1" Version))"
    require adduser
    dpkg-deb --fsys-tarfile "$1" | tar -xO ./usr/sbin/zelkiod >"$work/zelkiod"
    if readelf -d "$work/zelkiod" | grep -q 'NEEDED.*libmodbus\.so\.5'; then
        require libmodbus5
    fi
}

if [ "${3:-}" != --in-namespace ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    for deb in "$service" $(debs "zelkiod_$foreign"); do
        check_service_package "$deb"
    done
    echo "zelkiod's packages hold the daemon, its unit, manual page and conffile"
    # shellcheck disable=SC2086 # one path per word
    apt-get install -s --no-install-recommends $libraries >"$work/apt.log" 2>&1 || {
        cat "$work/apt.log" >&2
        fail "apt does not install the $native and $foreign packages together"
    }
    echo "apt installs libzelkio2 and libzelkio-dev for $native and $foreign together"
    if [ "$(id -u)" -ne 0 ]; then
        echo "co-install: not root: the packages are not installed" >&2
        exit 0
    fi
    # The mounts end with the namespace, before the EXIT trap removes them.
    unshare --mount --propagation private sh "$0" "$deb_dir" "$source" --in-namespace "$work"
    exit
fi

# In a mount namespace of our own, in the directory the caller removes.
work=$4
root=$work/root
mkdir "$work/upper" "$work/overlay-work" "$root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/overlay-work" "$root"
mountpoint -q "$root" || fail "no overlay of / at $root"
mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"

# shellcheck disable=SC2046,SC2086 # one path per word
dpkg --root="$root" --install $libraries $(debs python3-zelkio_all "zelkio-sim_$native") "$service" \
    >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg --install failed"; }

# Cross-building against the armhf package, as a cross toolchain does.
multiarch=$(dpkg-architecture -a"$foreign" -qDEB_HOST_MULTIARCH 2>/dev/null)
cross_cc=$(dpkg-architecture -a"$foreign" -qDEB_HOST_GNU_TYPE 2>/dev/null)-gcc
flags=$(PKG_CONFIG_LIBDIR="$root/usr/lib/$multiarch/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$root" \
    pkg-config --cflags --libs zelkio) || fail "pkg-config finds no $foreign zelkio"
case $flags in *libxml2*) fail "pkg-config names libxml2: $flags" ;; esac
mkdir "$root/tmp/co-install"
# shellcheck disable=SC2086 # pkg-config's output is a list of words
"$cross_cc" -o "$root/tmp/co-install/list-modules" "$source/examples/list-modules.c" $flags ||
    fail "cross-building list-modules.c against the $foreign package failed"
readelf -h "$root/tmp/co-install/list-modules" | grep -q 'Machine:.*ARM' ||
    fail "list-modules is not an ARM program"
chroot "$root" zelkio-sim run -- /tmp/co-install/list-modules >"$work/list" 2>&1 ||
    { cat "$work/list" >&2; fail "the $foreign list-modules failed under the installed zelkio-sim"; }
grep -q DO1 "$work/list" || fail "the $foreign list-modules does not list DO1"
echo "list-modules built against libzelkio-dev:$foreign runs under the installed zelkio-sim"

# Importing as root writes byte code where the package did not put it
# unless postinst compiled it; prerm must remove it all.
package_dir=/usr/lib/python3/dist-packages/zelkio
chroot "$root" /usr/bin/python3 -c 'import zelkio' || fail "python3 cannot import the installed zelkio"
dpkg --root="$root" --purge python3-zelkio >"$work/purge.log" 2>&1 ||
    { cat "$work/purge.log" >&2; fail "dpkg --purge python3-zelkio failed"; }
if grep -q 'not empty' "$work/purge.log" || [ -e "$root$package_dir" ]; then
    cat "$work/purge.log" >&2
    find "$root$package_dir" >&2 2>/dev/null || true
    fail "purging python3-zelkio left $package_dir behind"
fi
echo "python3-zelkio imported as root and purged leaves nothing behind"

# zelkiod, installed where no systemd runs (the overlay has no
# /run/systemd/system): enabled, not started, and nothing failed.
chroot "$root" getent group zelkio >/dev/null || fail "installing zelkiod made no zelkio group"
unit=$(dpkg --root="$root" --listfiles zelkiod | grep '/systemd/system/zelkiod\.service$')
[ -f "$root$unit" ] || fail "zelkiod's unit is not installed"
wants=/etc/systemd/system/multi-user.target.wants/zelkiod.service
[ -L "$root$wants" ] || fail "installing zelkiod did not enable its unit"
if chroot "$root" sh -c 'command -v systemd-analyze' >/dev/null; then
    chroot "$root" systemd-analyze verify "$unit" >"$work/verify" 2>&1 ||
        { cat "$work/verify" >&2; fail "systemd-analyze verify $unit failed"; }
    [ ! -s "$work/verify" ] || { cat "$work/verify" >&2; fail "systemd-analyze verify $unit warns"; }
    echo "systemd-analyze verifies the installed $unit"
fi
dpkg-query --admindir="$root/var/lib/dpkg" --showformat='${Conffiles}' --show zelkiod |
    grep -q "^ $config " || fail "dpkg does not hold $config as zelkiod's conffile"
# The installed daemon reads the installed configuration (check-config.sh
# holds its content to the daemon's defaults).
chroot "$root" zelkiod --print-config >/dev/null || fail "the installed zelkiod does not read $config"
# An administrator's change is kept when the package is installed again.
echo '# changed here' >>"$root$config"
dpkg --root="$root" --install "$service" >"$work/reinstall.log" 2>&1 ||
    { cat "$work/reinstall.log" >&2; fail "installing zelkiod again failed"; }
grep -q '^# changed here$' "$root$config" || fail "installing zelkiod again lost the change to $config"
dpkg --root="$root" --purge zelkiod >"$work/purge-zelkiod.log" 2>&1 ||
    { cat "$work/purge-zelkiod.log" >&2; fail "dpkg --purge zelkiod failed"; }
for file in "$config" "$wants" "$unit"; do
    [ ! -e "$root$file" ] && [ ! -L "$root$file" ] || fail "purging zelkiod left $file behind"
done
echo "zelkiod installs enabled with its group, keeps a changed $config and purges clean"
