# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

# The Modbus TCP front end: its map and request checks (unit), its server
# on a front end of the test's own (libmodbus clients), and zelkiod under
# zelkio-sim with clients no one here wrote (mbpoll, Debian's pymodbus).
if(NOT TARGET zelkiod_modbus)
  zelkio_missing_test_dependency("zelkiod is built without Modbus TCP, so it is not tested: "
                                 "it needs libmodbus (libmodbus-dev)")
  return()
endif()

zelkio_add_gtest(zelkiod_modbus_unit_test SOURCES modbus_unit_test.cpp
  LIBS zelkiod_modbus)

# Threaded: the server's thread beside the clients' and the fake I/O loop's.
zelkio_add_gtest(zelkiod_modbus_server_test SOURCES modbus_server_test.cpp
  LIBS zelkiod_modbus PkgConfig::LIBMODBUS LABELS threads)

# The clients no one here wrote, from Debian (python3-pymodbus, mbpoll),
# with the distribution's Python. On a cross build the test still runs on
# the host; it starts the simulator, zelkiod and zelkio through the
# emulator.
if(NOT TARGET zelkio-sim OR NOT TARGET zelkio OR NOT Python3_EXECUTABLE)
  return()
endif()
set(python "${Python3_EXECUTABLE}")
find_program(ZELKIO_MBPOLL mbpoll)
zelkio_python_import_error(missing pytest pymodbus.client)
if(NOT ZELKIO_MBPOLL)
  list(APPEND missing "no mbpoll")
endif()
if(missing)
  list(JOIN missing "; " missing)
  zelkio_missing_test_dependency("zelkiod's Modbus server is not tested with independent "
                                 "clients: it needs ${python} with pytest and pymodbus.client "
                                 "(Debian: python3-pytest, python3-pymodbus, "
                                 "python3-serial-asyncio), and mbpoll (${missing})")
  return()
endif()
add_test(NAME zelkiod_modbus_clients
  COMMAND ${python} -m pytest -p no:cacheprovider -q "${CMAKE_CURRENT_SOURCE_DIR}/test_modbus.py")
set_tests_properties(zelkiod_modbus_clients PROPERTIES
  ENVIRONMENT "ZELKIO_SIM=$<TARGET_FILE:zelkio-sim>;ZELKIOD=$<TARGET_FILE:zelkiod>;ZELKIO_TOOL=$<TARGET_FILE:zelkio>;ZELKIO_TEST_EMULATOR=${ZELKIO_TEST_EMULATOR};PYTHONDONTWRITEBYTECODE=1"
  TIMEOUT 300 LABELS threads)
