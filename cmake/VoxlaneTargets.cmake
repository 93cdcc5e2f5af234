# Helpers that give every target of ours the same warnings and layout.

# Warnings are errors where we build (scripts/test turns this on), not in a
# packager's build with another compiler or optimisation level.
option(VOXLANE_WERROR "Treat compiler warnings as errors" OFF)

function(voxlane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(VOXLANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# voxlane_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A library with its public headers under include/.
function(voxlane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                        PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  voxlane_warnings(${name})
endfunction()

# voxlane_test(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s])
# A GoogleTest program; each test case becomes one ctest entry.
function(voxlane_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE VOXLANE_TESTDATA_DIR="${VOXLANE_TESTDATA_DIR}")
  voxlane_warnings(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    # Tests of one service share its state (clipboard, default source, ...).
    list(APPEND props LABELS "${ARG_LABELS}" RESOURCE_LOCK "${ARG_LABELS}")
  endif()
  # Parameterised cases are named by their INSTANTIATE_TEST_SUITE_P name
  # generator; the printed parameter (often a byte dump) stays out of the name.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES ${props})
endfunction()
