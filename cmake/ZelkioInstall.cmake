# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

# The install tree, in one place: what is installed where, and which package
# (install component) each file belongs to. Included after every target is
# defined. The components are the Debian packages of ZelkioPackaging.cmake:
#   lib    libzelkio2     the shared library
#   dev    libzelkio-dev  header, .so link, pkg-config and CMake package
#   tools  zelkio-tools   quorb, zelkio
#   sim    zelkio-sim     the simulator and its preload(s)
#   python python3-zelkio the Python bindings
#   zelkiod zelkiod       the I/O service, its systemd unit and configuration
include(CMakePackageConfigHelpers)

option(ZELKIO_RELATIVE_RUNPATH
       "Installed programs find the library relative to their own place (off for system packages)"
       ON)
set(ZELKIO_SIM_ARM_PRELOAD "" CACHE FILEPATH
    "ARM preload installed with zelkio-sim when it exists (default: the armhf build tree's)")

set(ZELKIO_CMAKE_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/ZelkIo")
set(ZELKIO_PKGCONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

# share/doc/<package>: the Debian layout, used for every install.
function(zelkio_doc_dir out_var component)
  set(${out_var} "${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZELKIO_PACKAGE_${component}}" PARENT_SCOPE)
endfunction()

# A program in bin/ (or the directory given after the component, one level
# below the prefix). With ZELKIO_RELATIVE_RUNPATH it finds the library in
# <prefix>/<libdir> wherever the prefix is; system packages need no RUNPATH.
function(zelkio_install_program target component)
  set(dir ${CMAKE_INSTALL_BINDIR})
  if(ARGC GREATER 2)
    set(dir ${ARGV2})
  endif()
  if(ZELKIO_RELATIVE_RUNPATH)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${dir} COMPONENT ${component})
endfunction()

# Package names, one line each: ZelkioPackaging.cmake and the doc dirs use them.
set(ZELKIO_PACKAGE_lib "libzelkio${PROJECT_VERSION_MAJOR}")
set(ZELKIO_PACKAGE_dev "libzelkio-dev")
set(ZELKIO_PACKAGE_tools "zelkio-tools")
set(ZELKIO_PACKAGE_sim "zelkio-sim")
set(ZELKIO_PACKAGE_python "python3-zelkio")
set(ZELKIO_PACKAGE_zelkiod "zelkiod")

# --- libzelkio2 and libzelkio-dev ---
install(TARGETS ZelkIo EXPORT ZelkIoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev)
install(FILES "${PROJECT_SOURCE_DIR}/include/zelkio.h"
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

install(EXPORT ZelkIoTargets NAMESPACE ZelkIo:: FILE ZelkIoTargets.cmake
  DESTINATION ${ZELKIO_CMAKE_PACKAGE_DIR} COMPONENT dev)
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/ZelkIoConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/ZelkIoConfig.cmake"
  INSTALL_DESTINATION ${ZELKIO_CMAKE_PACKAGE_DIR})
write_basic_package_version_file("${PROJECT_BINARY_DIR}/ZelkIoConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/ZelkIoConfig.cmake"
              "${PROJECT_BINARY_DIR}/ZelkIoConfigVersion.cmake"
  DESTINATION ${ZELKIO_CMAKE_PACKAGE_DIR} COMPONENT dev)

# zelkio.pc names the prefix the tree is installed under, which is known only
# at install time (cmake --install --prefix, or /usr inside a package).
install(CODE "
  set(ZELKIO_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(ZELKIO_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(ZELKIO_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(ZELKIO_PC_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/zelkio.pc.in\"
                 \"${PROJECT_BINARY_DIR}/pkgconfig/zelkio.pc\" @ONLY)
  file(INSTALL \"${PROJECT_BINARY_DIR}/pkgconfig/zelkio.pc\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${ZELKIO_PKGCONFIG_DIR}\")"
  COMPONENT dev)

zelkio_doc_dir(dev_doc dev)
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION ${dev_doc} COMPONENT dev)
install(FILES "${PROJECT_SOURCE_DIR}/examples/list-modules.c"
  DESTINATION ${dev_doc}/examples COMPONENT dev)

# --- zelkio-tools ---
zelkio_install_program(quorb tools)
zelkio_doc_dir(tools_doc tools)
set(tools_docs "${PROJECT_SOURCE_DIR}/docs/quorb.md")
# zelkio, the command-line tool, is left out of builds without CLI11 and
# nlohmann-json.
if(TARGET zelkio)
  zelkio_install_program(zelkio tools)
  list(APPEND tools_docs "${PROJECT_SOURCE_DIR}/docs/zelkio.md")
endif()
install(FILES ${tools_docs} DESTINATION ${tools_doc} COMPONENT tools)

# --- zelkio-sim ---
if(TARGET zelkio-sim)
  # Where zelkio-sim looks for its preloads, as sim/CMakeLists.txt compiles in.
  foreach(var ZELKIO_SIM_PRELOAD_DIR ZELKIO_SIM_ARM_PRELOAD_DIR)
    get_directory_property(${var} DIRECTORY "${PROJECT_SOURCE_DIR}/sim" DEFINITION ${var})
  endforeach()
  zelkio_install_program(zelkio-sim sim)
  install(TARGETS zelkio_sim_preload LIBRARY DESTINATION ${ZELKIO_SIM_PRELOAD_DIR} COMPONENT sim)
  # The PC's simulator also runs ARM programs under emulation, with the ARM
  # preload, when one has been built. lintian is told that this ARM file in
  # a PC package is meant.
  if(NOT CMAKE_CROSSCOMPILING)
    set(preload_name "$<TARGET_FILE_NAME:zelkio_sim_preload>")
    set(arm_preload "${ZELKIO_SIM_ARM_PRELOAD}")
    if(NOT arm_preload)
      set(arm_preload "${ZELKIO_ARMHF_BUILD_DIR}/sim/preload/${preload_name}")
    endif()
    set(override "${PROJECT_BINARY_DIR}/debian/sim/lintian-overrides/${ZELKIO_PACKAGE_sim}")
    file(GENERATE OUTPUT "${override}" CONTENT
      "${ZELKIO_PACKAGE_sim}: binary-from-other-architecture [usr/${ZELKIO_SIM_ARM_PRELOAD_DIR}/${preload_name}]\n")
    install(CODE "
      if(EXISTS \"${arm_preload}\")
        file(INSTALL \"${arm_preload}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${ZELKIO_SIM_ARM_PRELOAD_DIR}\")
        file(INSTALL \"${override}\"
             DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides\")
      endif()" COMPONENT sim)
  endif()
  zelkio_doc_dir(sim_doc sim)
  install(FILES "${PROJECT_SOURCE_DIR}/docs/sim-model.md" "${PROJECT_SOURCE_DIR}/docs/sim-http.md"
          DESTINATION ${sim_doc} COMPONENT sim)
  install(FILES "${PROJECT_SOURCE_DIR}/examples/default.toml" "${PROJECT_SOURCE_DIR}/examples/factory.xml"
    DESTINATION ${sim_doc}/examples COMPONENT sim)
endif()

# --- python3-zelkio ---
# Pure Python, where Debian's python3 finds distribution packages.
set(ZELKIO_PYTHON_INSTALL_DIR "lib/python3/dist-packages"
    CACHE STRING "Directory, relative to the prefix, for the zelkio Python package")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/python/zelkio"
  DESTINATION "${ZELKIO_PYTHON_INSTALL_DIR}" COMPONENT python
  FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
zelkio_doc_dir(python_doc python)
install(FILES "${PROJECT_SOURCE_DIR}/docs/python.md" "${PROJECT_SOURCE_DIR}/examples/loopback.py"
  DESTINATION ${python_doc} COMPONENT python)

# --- zelkiod ---
# The daemon, in sbin as daemons are, with its systemd unit and its
# configuration. Installed for /usr (the packages), the unit and the
# configuration go where the system has them, outside the prefix: the unit
# directory of systemd.pc (Debian 12: /lib/systemd/system) and /etc. Under
# any other prefix they stay below it, so that an install into a scratch
# prefix writes nothing outside it.
if(TARGET zelkiod)
  zelkio_install_program(zelkiod zelkiod ${CMAKE_INSTALL_SBINDIR})
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    pkg_get_variable(ZELKIOD_UNIT_DIR systemd systemdsystemunitdir)
    if(NOT ZELKIOD_UNIT_DIR)
      set(ZELKIOD_UNIT_DIR /lib/systemd/system)
    endif()
    set(ZELKIOD_CONFIG_DIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/zelkio")
  else()
    set(ZELKIOD_UNIT_DIR lib/systemd/system)
    set(ZELKIOD_CONFIG_DIR "${CMAKE_INSTALL_SYSCONFDIR}/zelkio")
  endif()
  install(FILES "${PROJECT_SOURCE_DIR}/tools/zelkiod/zelkiod.service"
    DESTINATION "${ZELKIOD_UNIT_DIR}" COMPONENT zelkiod)
  install(FILES "${PROJECT_SOURCE_DIR}/tools/zelkiod/zelkiod.toml"
    DESTINATION "${ZELKIOD_CONFIG_DIR}" COMPONENT zelkiod)
  zelkio_doc_dir(zelkiod_doc zelkiod)
  install(FILES "${PROJECT_SOURCE_DIR}/docs/zelkiod.md" DESTINATION ${zelkiod_doc} COMPONENT zelkiod)
endif()
