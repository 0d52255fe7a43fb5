# Small helpers that keep the unit build files short and explicit.

set(KIVO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wno-missing-field-initializers)

# KIVO_SANITIZE: "address,undefined" or "thread" (the two cannot share a build). Every report
# is made fatal at run time (scripts/sanitize.sh sets halt_on_error), so a test that triggers
# one fails instead of printing and passing.
if(KIVO_SANITIZE)
  string(REPLACE "," ";" kivo_sanitizers "${KIVO_SANITIZE}")
  foreach(s IN LISTS kivo_sanitizers)
    if(NOT s MATCHES "^(address|undefined|thread|leak)$")
      message(FATAL_ERROR "KIVO_SANITIZE: unknown sanitizer \"${s}\"")
    endif()
  endforeach()
  if("thread" IN_LIST kivo_sanitizers AND ("address" IN_LIST kivo_sanitizers OR "leak" IN_LIST kivo_sanitizers))
    message(FATAL_ERROR "KIVO_SANITIZE: thread cannot be combined with address or leak")
  endif()
  add_compile_options(-fsanitize=${KIVO_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${KIVO_SANITIZE})
endif()

# kivo_unit(name SOURCES a.cpp b.cpp DEPS other_unit ...)
# A static library kivo_<name>; headers are included as "<name>/<file>.h" from src/.
function(kivo_unit name)
  cmake_parse_arguments(U "" "" "SOURCES;DEPS" ${ARGN})
  add_library(kivo_${name} STATIC ${U_SOURCES})
  target_include_directories(kivo_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(kivo_${name} PRIVATE ${KIVO_WARNINGS})
  target_link_libraries(kivo_${name} PUBLIC ${U_DEPS})
endfunction()

# kivo_test(name SOURCES a_test.cpp DEPS kivo_unit ...)
# A GoogleTest binary registered with CTest; tests find fixtures under KIVO_FIXTURES.
function(kivo_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(test_${name} ${T_SOURCES})
  target_compile_options(test_${name} PRIVATE ${KIVO_WARNINGS})
  target_compile_definitions(test_${name} PRIVATE
    KIVO_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
    KIVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND test_${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()
