# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

# What the programs and the simulated driver share for timing: the one
# monotonic microsecond clock and the one histogram their percentiles come
# from. Included from the top level, before the simulator and the tools.
add_library(zelkio_timing STATIC "${CMAKE_CURRENT_LIST_DIR}/histogram.cpp")
target_include_directories(zelkio_timing PUBLIC "${PROJECT_SOURCE_DIR}/tools")
zelkio_warnings(zelkio_timing)
