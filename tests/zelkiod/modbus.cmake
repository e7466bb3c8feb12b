# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

# The Modbus TCP front end: its map and request checks (unit), its server
# on a front end of the test's own (libmodbus clients), and zelkiod under
# zelkio-sim with clients no one here wrote (mbpoll, Debian's pymodbus).
if(NOT TARGET zelkiod_modbus)
  return()
endif()

zelkio_add_gtest(zelkiod_modbus_unit_test SOURCES modbus_unit_test.cpp
  LIBS zelkiod_modbus)

zelkio_add_gtest(zelkiod_modbus_server_test SOURCES modbus_server_test.cpp
  LIBS zelkiod_modbus PkgConfig::LIBMODBUS)
