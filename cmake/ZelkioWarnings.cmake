# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

# Warnings for the project's own targets. Tests get the base set only, so
# that assertion macros and fixtures stay readable.
function(zelkio_base_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
  # GCC 12 reports std::string concatenation at -O3 as overlapping memcpy
  # (GCC bug 105651, fixed in 13).
  target_compile_options(${target} PRIVATE
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
  # GCC on 32-bit ARM notes an ABI change of GCC 7.1 for some aggregates; it
  # concerns code mixed with objects of older compilers, which there are none.
  target_compile_options(${target} PRIVATE
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<STREQUAL:${CMAKE_SYSTEM_PROCESSOR},arm>>:-Wno-psabi>)
  if(ZELKIO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(zelkio_warnings target)
  zelkio_base_warnings(${target})
  target_compile_options(${target} PRIVATE -Wconversion -Wno-sign-conversion
    $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>)
endfunction()
