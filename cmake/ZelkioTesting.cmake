find_package(GTest REQUIRED)

# LD_PRELOAD value that puts a process under the simulator: the sanitizer
# runtime (when there is one) must come first.
function(zelkio_sim_preload_env out_var)
  set(preload "$<TARGET_FILE:zelkio_sim_preload>")
  if(ZELKIO_SANITIZER_RUNTIME)
    set(preload "${ZELKIO_SANITIZER_RUNTIME}:${preload}")
  endif()
  set(${out_var} "LD_PRELOAD=${preload}" PARENT_SCOPE)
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
  add_test(NAME ${name} COMMAND ${name})
  set(env "ZELKIO_LIB_PATH=$<TARGET_FILE:ZelkIo>")
  add_dependencies(${name} ZelkIo)
  if(arg_PRELOAD)
    add_dependencies(${name} zelkio_sim_preload)
    zelkio_sim_preload_env(preload)
    list(APPEND env "${preload}")
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
  if(arg_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${arg_LABELS}")
  endif()
endfunction()
