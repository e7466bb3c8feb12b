# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

# zelkiod's Modbus server against a bare libmodbus server, and under 16 and
# 64 concurrent clients; run by modbus-under-sim.sh, not a test.
if(NOT TARGET zelkiod_modbus)
  return()
endif()
add_executable(modbus_bare_server modbus_bare_server.cpp)
target_link_libraries(modbus_bare_server PRIVATE PkgConfig::LIBMODBUS)
zelkio_base_warnings(modbus_bare_server)

add_executable(modbus_client_bench modbus_client_bench.cpp)
target_link_libraries(modbus_client_bench PRIVATE zelkio_timing PkgConfig::LIBMODBUS Threads::Threads)
zelkio_base_warnings(modbus_client_bench)
