# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

# Debian packages with CPack, one per install component of
# ZelkioInstall.cmake. `cpack` in a build directory configured with
# CMAKE_INSTALL_PREFIX=/usr and ZELKIO_RELATIVE_RUNPATH=OFF gives
# policy-conformant packages; scripts/package does exactly that.
#
# Adding a package is one zelkio_deb_package() call for a component that
# install() rules fill.

set(ZELKIO_DEB_MAINTAINER "The ZelkIo developers <zelkio@example.com>" CACHE STRING
    "Maintainer field of the Debian packages")
set(ZELKIO_DEB_RELEASE 1 CACHE STRING "Debian revision of the packages")
execute_process(COMMAND date -u -R -d @${ZELKIO_RELEASE_EPOCH}
  OUTPUT_VARIABLE ZELKIO_DEB_DATE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(ZELKIO_DEB_VERSION "${PROJECT_VERSION}-${ZELKIO_DEB_RELEASE}")
set(ZELKIO_DEB_DIR "${PROJECT_BINARY_DIR}/debian")

# The Debian architecture the binaries are for, which is not the build
# machine's when cross-compiling.
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE)
  execute_process(COMMAND dpkg-architecture -t${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE ZELKIO_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
else()
  execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE ZELKIO_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

# Every package carries its copyright file and its changelog.
configure_file("${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in" "${ZELKIO_DEB_DIR}/changelog" @ONLY)
execute_process(COMMAND gzip -9nc "${ZELKIO_DEB_DIR}/changelog"
  OUTPUT_FILE "${ZELKIO_DEB_DIR}/changelog.Debian.gz" COMMAND_ERROR_IS_FATAL ANY)

# The copyright file: cmake/debian/copyright, then the full text of the
# licences that Debian does not keep in /usr/share/common-licenses, taken
# from LICENSES/ as License paragraphs (lines indented, blank lines as ".").
set(copyright "${ZELKIO_DEB_DIR}/copyright")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/debian/copyright")
file(READ "${PROJECT_SOURCE_DIR}/cmake/debian/copyright" copyright_text)
foreach(licence "Expat=MIT" "CC-BY-SA-4.0=CC-BY-SA-4.0")
  string(REGEX REPLACE "=.*" "" debian_name "${licence}")
  string(REGEX REPLACE ".*=" "" spdx_id "${licence}")
  set(text_file "${PROJECT_SOURCE_DIR}/LICENSES/${spdx_id}.txt")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${text_file}")
  file(READ "${text_file}" text)
  # The MIT text's title and copyright placeholder: the Files paragraphs
  # name the holders.
  string(REGEX REPLACE "^MIT License\n+Copyright \\(c\\) <year> <copyright holders>\n+" "" text "${text}")
  string(STRIP "${text}" text)
  string(REGEX REPLACE "[ \t]+\n" "\n" text "${text}")
  string(REGEX REPLACE "\n\n+" "\n\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  string(REPLACE "\n \n" "\n .\n" text "${text}")
  string(APPEND copyright_text "\nLicense: ${debian_name}\n ${text}\n")
endforeach()
file(WRITE "${copyright}" "${copyright_text}")

set(CPACK_COMPONENTS_ALL "")

# zelkio_deb_package(COMPONENT SECTION s SUMMARY text DESCRIPTION text
#                    [DEPENDS d...] [SUGGESTS s...] [CONTROL_EXTRA f...]
#                    [ARCHITECTURE a] [MULTI_ARCH m] [SHLIBDEPS] [NATIVE_ONLY])
# SUMMARY is the one-line synopsis, DESCRIPTION the extended text (no
# semicolons: CMake would split it there). Lines that begin with a blank are
# shown verbatim, the others are filled.
# MULTI_ARCH is the package's Multi-Arch field (ZelkioDebMultiArch.cmake).
# SHLIBDEPS adds what dpkg-shlibdeps finds for the package's binaries;
# NATIVE_ONLY leaves the package out of cross builds.
set(CPACK_ZELKIO_MULTI_ARCH "")
function(zelkio_deb_package component)
  cmake_parse_arguments(arg "SHLIBDEPS;NATIVE_ONLY" "SECTION;SUMMARY;DESCRIPTION;ARCHITECTURE;MULTI_ARCH"
                        "DEPENDS;SUGGESTS;CONTROL_EXTRA" ${ARGN})
  if(arg_NATIVE_ONLY AND CMAKE_CROSSCOMPILING)
    return()
  endif()
  string(TOUPPER "${component}" c)
  set(package "${ZELKIO_PACKAGE_${component}}")
  set(prefix "CPACK_DEBIAN_${c}_PACKAGE")
  set(${prefix}_NAME "${package}" PARENT_SCOPE)
  set(${prefix}_SECTION "${arg_SECTION}" PARENT_SCOPE)
  # The closing newline keeps CPack from stripping the last line's indent.
  set(CPACK_COMPONENT_${c}_DESCRIPTION "${arg_SUMMARY}\n${arg_DESCRIPTION}\n" PARENT_SCOPE)
  list(JOIN arg_DEPENDS ", " depends)
  set(${prefix}_DEPENDS "${depends}" PARENT_SCOPE)
  list(JOIN arg_SUGGESTS ", " suggests)
  set(${prefix}_SUGGESTS "${suggests}" PARENT_SCOPE)
  set(${prefix}_CONTROL_EXTRA "${arg_CONTROL_EXTRA}" PARENT_SCOPE)
  set(${prefix}_SHLIBDEPS ${arg_SHLIBDEPS} PARENT_SCOPE)
  if(arg_ARCHITECTURE)
    set(${prefix}_ARCHITECTURE "${arg_ARCHITECTURE}" PARENT_SCOPE)
  endif()
  if(arg_MULTI_ARCH)
    set(CPACK_ZELKIO_MULTI_ARCH ${CPACK_ZELKIO_MULTI_ARCH} "${package}=${arg_MULTI_ARCH}" PARENT_SCOPE)
  endif()
  zelkio_doc_dir(doc ${component})
  install(FILES "${ZELKIO_DEB_DIR}/copyright" "${ZELKIO_DEB_DIR}/changelog.Debian.gz"
    DESTINATION ${doc} COMPONENT ${component})
  set(CPACK_COMPONENTS_ALL ${CPACK_COMPONENTS_ALL} ${component} PARENT_SCOPE)
endfunction()

# libzelkio2 and libzelkio-dev are Multi-Arch: same, so that a PC holds the
# controller's (armhf) beside its own for cross-building: the files they
# share outside the multiarch library directory (header, manual page, docs)
# are the same for every architecture.
#
# libzelkio2 goes without CPack's shared-library handling, which would call
# ldconfig from maintainer scripts: its control files (symbols, shlibs, the
# ldconfig trigger) and its Depends are made at packaging time by
# cmake/ZelkioCPackProject.cmake.in from the library as built.
set(lib_control "${ZELKIO_DEB_DIR}/lib/shlibs" "${ZELKIO_DEB_DIR}/lib/symbols"
                "${PROJECT_SOURCE_DIR}/cmake/debian/triggers")
zelkio_deb_package(lib SECTION libs
  SUMMARY "access to the I/O modules of the ZelkIo controller"
  DESCRIPTION "libZelkIo gives programs on the ZelkIo ARM Linux industrial controller
access to the I/O modules that the controller's kernel driver owns: it maps
the driver's table of module descriptors through /dev/mem and finds modules
by index and by name, sends commands and queries to the driver, and reads
the PCB revisions, serial number and MAC address from the factory record.

This package holds the shared library."
  MULTI_ARCH same CONTROL_EXTRA ${lib_control})

zelkio_deb_package(dev SECTION libdevel
  SUMMARY "access to the I/O modules of the ZelkIo controller - development files"
  DESCRIPTION "libZelkIo gives programs on the ZelkIo ARM Linux industrial controller
access to the I/O modules that the controller's kernel driver owns.

This package holds the header, the pkg-config module zelkio, the CMake
package ZelkIo (target ZelkIo::ZelkIo), the libzelkio(3) manual page and an
example program."
  MULTI_ARCH same
  DEPENDS "${ZELKIO_PACKAGE_lib} (= ${ZELKIO_DEB_VERSION})"
  SUGGESTS "${ZELKIO_PACKAGE_sim}")

zelkio_deb_package(tools SECTION utils SHLIBDEPS
  SUMMARY "command-line tools for the ZelkIo controller's I/O modules"
  DESCRIPTION "Tools that use libZelkIo on the ZelkIo ARM Linux industrial controller:
 - quorb, the loop-back latency tester: with outputs wired back to inputs
   it toggles each output and shows how long the output and then the input
   take to follow.
 - zelkio, which lists, reads, sets and watches the I/O lines, talks to the
   driver and runs loop-back tests with statistics."
  DEPENDS "${ZELKIO_PACKAGE_lib} (>= ${PROJECT_VERSION})")

if(TARGET zelkio-sim)
  zelkio_deb_package(sim SECTION devel SHLIBDEPS NATIVE_ONLY
    SUMMARY "simulated ZelkIo controller for developing without hardware"
    DESCRIPTION "zelkio-sim runs programs that use libZelkIo, unmodified, on a PC: a
preload library redirects the controller's driver files, /dev/mem and the
flash into a simulated controller described by a TOML model (modules,
loop-back wiring with delays, driver variables, the factory record, and
faults to provoke). With the ARM build of the preload it also runs the
controller's own ARM programs under qemu-arm."
    SUGGESTS "${ZELKIO_PACKAGE_dev}" "${ZELKIO_PACKAGE_tools}" "qemu-user")
endif()

# Byte-compiled on installation, cleaned on removal.
foreach(script postinst prerm)
  configure_file("${PROJECT_SOURCE_DIR}/cmake/debian/python-${script}.in"
                 "${ZELKIO_DEB_DIR}/python/${script}" @ONLY)
endforeach()
zelkio_deb_package(python SECTION python ARCHITECTURE all NATIVE_ONLY
  SUMMARY "Python bindings for the ZelkIo controller's I/O modules"
  DESCRIPTION "import zelkio: the I/O modules, driver commands and factory answers of
libZelkIo from Python, through ctypes and the standard library only (no
compiled extension), on the controller and under zelkio-sim."
  DEPENDS "python3 (>= 3.9)" "${ZELKIO_PACKAGE_lib} (>= ${PROJECT_VERSION})"
  CONTROL_EXTRA "${ZELKIO_DEB_DIR}/python/postinst" "${ZELKIO_DEB_DIR}/python/prerm")

# The I/O service. Its maintainer scripts make the zelkio group and enable
# and start the unit as dh_installsystemd would; its configuration is a
# conffile, kept over upgrades when the administrator has changed it. It
# comes with the library it was built with: one build, one owner of the
# outputs.
if(TARGET zelkiod)
  set(zelkiod_control "${ZELKIO_DEB_DIR}/zelkiod/conffiles")
  file(WRITE "${zelkiod_control}" "${ZELKIOD_CONFIG_DIR}/zelkiod.toml\n")
  foreach(script postinst prerm postrm)
    list(APPEND zelkiod_control "${PROJECT_SOURCE_DIR}/cmake/debian/zelkiod/${script}")
  endforeach()
  zelkio_deb_package(zelkiod SECTION admin SHLIBDEPS
    SUMMARY "ZelkIo I/O service - local socket and Modbus TCP server"
    DESCRIPTION "zelkiod is the one owner of the ZelkIo controller's outputs: local
clients claim output lines and set them through its Unix socket (one JSON
object a line), and SCADA, HMI and PLC software reach the I/O through its
Modbus TCP server. Every change to a module goes into one store, so no
client loses another's. Reading is open to everyone who may connect, output
claims to the zelkio group.

This package holds the daemon, its systemd unit and its configuration
/etc/zelkio/zelkiod.toml."
    DEPENDS "${ZELKIO_PACKAGE_lib} (= ${ZELKIO_DEB_VERSION})" adduser
    CONTROL_EXTRA ${zelkiod_control})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_NAME zelkio)
set(CPACK_PACKAGE_VENDOR "ZelkIo")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${ZELKIO_DEB_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX "${PROJECT_BINARY_DIR}/packages")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE "${ZELKIO_DEB_RELEASE}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZELKIO_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${ZELKIO_DEB_ARCH}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE zelkio)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# dpkg-shlibdeps finds libZelkIo.so.2 for the tools in the build tree; the
# tools' dependency on it is given above.
get_target_property(ZELKIO_LIBRARY_BUILD_DIR ZelkIo BINARY_DIR)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${ZELKIO_LIBRARY_BUILD_DIR}")

# Evaluated by cpack itself, when the library is built.
file(GENERATE OUTPUT "${ZELKIO_DEB_DIR}/CPackProject.cmake"
  CONTENT [[
set(ZELKIO_DEB_LIBRARY "$<TARGET_FILE:ZelkIo>")
set(ZELKIO_DEB_SONAME "$<TARGET_SONAME_FILE_NAME:ZelkIo>")
]])
configure_file("${PROJECT_SOURCE_DIR}/cmake/ZelkioCPackProject.cmake.in"
               "${ZELKIO_DEB_DIR}/ZelkioCPackProject.cmake" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${ZELKIO_DEB_DIR}/ZelkioCPackProject.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/ZelkioDebMultiArch.cmake")

include(CPack)
