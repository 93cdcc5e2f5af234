# Configures a small project that looks for whisper.cpp through our module,
# once per fake install, and checks what the module decided and said.
# cmake -DMODULE_DIR=<repo>/cmake -DWORK_DIR=<scratch> -P whisper_version_check.cmake

cmake_minimum_required(VERSION 3.25)

set(old_header [[
struct whisper_context;
int whisper_full_n_segments(struct whisper_context * ctx);
]])
set(new_header [[
struct whisper_vad_params { float threshold; int min_speech_duration_ms; };
struct whisper_vad_params whisper_vad_default_params(void);
]])

# name | version ("" for no version file) | header ("" for none) | expected ON/OFF | expected status
set(cases
  "too-old|1.7.5|old|OFF|whisper.cpp 1.7.5 is too old (1.8 or newer is needed), speech models cannot be loaded"
  "oldest-usable|1.8.0|new|ON|whisper.cpp found, the real engine is built"
  "development|1.9.3-dev|new|ON|whisper.cpp found, the real engine is built"
  "unversioned-old|-|old|OFF|whisper.cpp is too old (1.8 or newer is needed), speech models cannot be loaded"
  "unversioned-new|-|new|ON|whisper.cpp found, the real engine is built"
  "none|||OFF|whisper.cpp not found, speech models cannot be loaded")

set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 version)
  list(GET fields 2 header)
  list(GET fields 3 expected_with)
  list(GET fields 4 expected_status)

  set(dir ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${dir})
  set(prefix ${dir}/prefix)
  file(MAKE_DIRECTORY ${prefix})
  if(header)
    set(package ${prefix}/lib/cmake/whisper)
    file(WRITE ${prefix}/include/whisper.h "${${header}_header}")
    file(WRITE ${package}/whisper-config.cmake [[
add_library(whisper INTERFACE IMPORTED)
set_target_properties(whisper PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include")
]])
    if(NOT version STREQUAL "-")
      file(WRITE ${package}/whisper-config-version.cmake
        "set(PACKAGE_VERSION \"${version}\")\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
    endif()
  endif()
  # A compiler only where the module must ask the header.
  set(languages NONE)
  if(version STREQUAL "-")
    set(languages CXX)
  endif()
  file(WRITE ${dir}/project/CMakeLists.txt "
cmake_minimum_required(VERSION 3.25)
project(whisper_version_check LANGUAGES ${languages})
# Only the fake install may be found, whatever the machine has.
set(CMAKE_FIND_USE_CMAKE_SYSTEM_PATH OFF)
set(CMAKE_FIND_USE_SYSTEM_ENVIRONMENT_PATH OFF)
set(CMAKE_FIND_USE_PACKAGE_REGISTRY OFF)
list(APPEND CMAKE_MODULE_PATH \"${MODULE_DIR}\")
include(VoxlaneWhisper)
voxlane_find_whisper()
message(STATUS \"libs=[\${voxlane_whisper_libs}]\")
")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=CMAKE_PREFIX_PATH
            ${CMAKE_COMMAND} -S ${dir}/project -B ${dir}/build
            -DCMAKE_PREFIX_PATH=${prefix}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    string(APPEND failures "${name}: configure failed:\n${output}${errors}\n")
    continue()
  endif()
  string(FIND "${output}" "-- voxlane_stt: ${expected_status}\n" at)
  if(at EQUAL -1)
    string(APPEND failures "${name}: expected the line \"-- voxlane_stt: ${expected_status}\" in:\n${output}\n")
  endif()
  file(STRINGS ${dir}/build/CMakeCache.txt with REGEX "^VOXLANE_WITH_WHISPER:INTERNAL=")
  if(NOT with STREQUAL "VOXLANE_WITH_WHISPER:INTERNAL=${expected_with}")
    string(APPEND failures "${name}: expected VOXLANE_WITH_WHISPER ${expected_with}, found \"${with}\"\n")
  endif()
  if(expected_with STREQUAL "OFF" AND NOT output MATCHES "libs=\\[\\]")
    string(APPEND failures "${name}: a too old or missing whisper.cpp must not be linked:\n${output}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
