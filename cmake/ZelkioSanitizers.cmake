# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

# Sanitizers apply to every target, so they are set globally.
if(ZELKIO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # The simulator's preload must come after the sanitizer runtime.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE ZELKIO_SANITIZER_RUNTIME
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
elseif(ZELKIO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libtsan.so
                  OUTPUT_VARIABLE ZELKIO_SANITIZER_RUNTIME
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
else()
  set(ZELKIO_SANITIZER_RUNTIME "")
endif()
