# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

# ZELKIO_RELEASE_EPOCH: the release's date, shown by the manual pages and the
# packages' changelog. SOURCE_DATE_EPOCH when the builder sets one, else the
# last commit's date, else (a source tree without git) the time CMakeLists.txt
# was last changed: each is the same on every build of the same sources, so
# the pages and packages stay reproducible.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ZELKIO_RELEASE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND git -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE ZELKIO_RELEASE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE no_git ERROR_QUIET)
  if(no_git OR NOT ZELKIO_RELEASE_EPOCH MATCHES "^[0-9]+$")
    file(TIMESTAMP "${PROJECT_SOURCE_DIR}/CMakeLists.txt" ZELKIO_RELEASE_EPOCH "%s" UTC)
  endif()
endif()
