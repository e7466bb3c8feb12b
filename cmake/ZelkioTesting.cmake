# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

find_package(GTest REQUIRED)

# Tests that start programs of this build start them through the emulator
# when the build is for another machine (tests/support/launch.h); the list
# travels as one blank-separated variable.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " ZELKIO_TEST_EMULATOR)
else()
  set(ZELKIO_TEST_EMULATOR "")
endif()
# zelkio-sim, itself emulated there, starts the build's programs through the
# same emulator.
set(ZELKIO_TEST_EMULATOR_ENV "ZELKIO_TEST_EMULATOR=${ZELKIO_TEST_EMULATOR}")
if(ZELKIO_TEST_EMULATOR)
  list(APPEND ZELKIO_TEST_EMULATOR_ENV "ZELKIO_SIM_EMULATOR=${ZELKIO_TEST_EMULATOR}")
endif()

# LD_PRELOAD value that puts a process under the simulator: the sanitizer
# runtime (when there is one) must come first.
function(zelkio_sim_preload_env out_var)
  set(preload "$<TARGET_FILE:zelkio_sim_preload>")
  if(ZELKIO_SANITIZER_RUNTIME)
    set(preload "${ZELKIO_SANITIZER_RUNTIME}:${preload}")
  endif()
  set(${out_var} "LD_PRELOAD=${preload}" PARENT_SCOPE)
endfunction()

# A test that starts programs under the preload on roots of its own
# (tests/support/process.h, on_root) finds the preload in
# ZELKIO_TEST_PRELOAD.
function(zelkio_test_preload_setting test)
  zelkio_sim_preload_env(preload)
  string(REPLACE "LD_PRELOAD=" "ZELKIO_TEST_PRELOAD=" preload "${preload}")
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "${preload}")
  add_dependencies(${test} zelkio_sim_preload)
endfunction()

# zelkio_add_gtest(NAME SOURCES src... [LIBS lib...] [PRELOAD] [LABELS l...])
# One GoogleTest executable registered as one test. PRELOAD runs it under
# the simulator's preload.
function(zelkio_add_gtest name)
  cmake_parse_arguments(arg "PRELOAD" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  zelkio_base_warnings(${name})
  target_link_libraries(${name} PRIVATE zelkio_test_support ${arg_LIBS}
                        GTest::gtest GTest::gmock GTest::gtest_main)
  set(env "ZELKIO_LIB_PATH=$<TARGET_FILE:ZelkIo>" ${ZELKIO_TEST_EMULATOR_ENV})
  add_dependencies(${name} ZelkIo)
  if(arg_PRELOAD)
    add_dependencies(${name} zelkio_sim_preload)
    zelkio_sim_preload_env(preload)
  endif()
  if(arg_PRELOAD AND CMAKE_CROSSCOMPILING_EMULATOR)
    # The emulator is a host program: the target's preload is for the
    # emulated process only.
    add_test(NAME ${name}
             COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} -E "${preload}" $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
    if(arg_PRELOAD)
      list(APPEND env "${preload}")
    endif()
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
  if(arg_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${arg_LABELS}")
  endif()
endfunction()

# zelkio_missing_test_dependency(TEXT...)
# A test the suite means to run whose dependency is missing here; TEXT says
# what is not tested and what it needs. Under CI (the environment has
# CI=true) configuring fails, so that no test drops out of a run unseen;
# elsewhere a warning says it and the caller leaves the test out.
function(zelkio_missing_test_dependency)
  string(CONCAT text ${ARGN})
  if("$ENV{CI}" STREQUAL "true")
    message(FATAL_ERROR "${text}. CI=true: every test must run here; "
                        "scripts/install-deps installs what they need")
  endif()
  message(WARNING "${text}")
endfunction()
