# Helpers shared by every CMakeLists.txt of the tree.

# Our own code compiles with -Wall -Wextra; with LARKSPAN_WERROR (the test script and CI
# turn it on) every warning stops the build. People who only build keep it off, so that a
# newer compiler's new warning does not stop them.
function(larkspan_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${LARKSPAN_WERROR}>:-Werror>)
endfunction()

# larkspan_layer(NAME SOURCES a.cpp ... [USES lib...] [PRIVATE_USES lib...])
# One layer of the core as a static library. USES names the layers (and packages) its
# headers need, PRIVATE_USES what only its sources need; a layer uses only layers below it,
# in the order of scripts/check-layers, which checks every #include against that order.
function(larkspan_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;USES;PRIVATE_USES" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  larkspan_warnings(${name})
  target_link_libraries(${name} PUBLIC ${L_USES} PRIVATE ${L_PRIVATE_USES})
endfunction()

# larkspan_test(NAME name SOURCES a.cpp b.cpp [LIBS lib...] [TIMEOUT seconds] [LABELS label...]
#               [SECONDS seconds] [SHARDS n] [PROCESSORS n])
# One GoogleTest executable, run by CTest as one test with a time-out.
# Tests labelled "core" also run in the sanitizer build.
# SECONDS: about how long it runs, the longer of the Release and the sanitizer build (slower
# by two to five times); CTest starts the longest first (as it would from the times of a run
# before, which a fresh build tree has none of). SHARDS: run as n tests
# (name_1 .. name_n), each with its share of the cases (GoogleTest's sharding), so that a
# test whose cases mostly wait runs them side by side. PROCESSORS: the processors it keeps
# busy (1 by default: most tests mostly wait, and scripts/test runs twice as many tests at
# once as there are processors).
function(larkspan_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;SECONDS;SHARDS;PROCESSORS" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_SECONDS)
    set(T_SECONDS 1)
  endif()
  if(NOT T_SHARDS)
    set(T_SHARDS 1)
  endif()
  if(NOT T_PROCESSORS)
    set(T_PROCESSORS 1)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  larkspan_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE larkspan_testsupport ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(environment "LARKSPAN_SOURCE_DIR=${PROJECT_SOURCE_DIR};LARKSPAN_BINARY_DIR=${PROJECT_BINARY_DIR};QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
  if(T_SHARDS EQUAL 1)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} COST ${T_SECONDS} PROCESSORS ${T_PROCESSORS}
      LABELS "${T_LABELS}" ENVIRONMENT "${environment}")
    return()
  endif()
  math(EXPR cost "${T_SECONDS} / ${T_SHARDS}")
  foreach(i RANGE 1 ${T_SHARDS})
    math(EXPR index "${i} - 1")
    add_test(NAME ${T_NAME}_${i} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME}_${i} PROPERTIES TIMEOUT ${T_TIMEOUT} COST ${cost} PROCESSORS ${T_PROCESSORS}
      LABELS "${T_LABELS}"
      ENVIRONMENT "${environment};GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()
