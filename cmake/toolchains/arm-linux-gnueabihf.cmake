# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

# Cross build for the controller (32-bit ARM, hard float) with Debian's
# cross compiler and the multiarch :armhf development packages
# (scripts/install-deps armhf). Programs built here run on the PC under
# qemu-arm, with the host root as the library prefix: Debian puts the armhf
# loader and libraries where a controller has them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ZELKIO_CROSS_TRIPLET arm-linux-gnueabihf)

set(CMAKE_C_COMPILER ${ZELKIO_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZELKIO_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ZELKIO_CROSS_TRIPLET})

# Headers and libraries of the target only; programs (pkg-config, scdoc...)
# of the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ZELKIO_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config sees the armhf .pc files only.
set(ENV{PKG_CONFIG_LIBDIR}
    "/usr/lib/${ZELKIO_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

find_program(ZELKIO_QEMU_ARM qemu-arm)
if(ZELKIO_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${ZELKIO_QEMU_ARM};-L;/")
endif()
