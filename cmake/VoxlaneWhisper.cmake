# Finds whisper.cpp for the speech engine. It is optional: without it, or with
# one older than the speech-detection API we use, the library builds an engine
# that refuses every load with a clear error.
#
# voxlane_find_whisper() sets in the caller's scope:
#   voxlane_whisper_libs   what to link, empty without a usable whisper.cpp
#   VOXLANE_WITH_WHISPER   ON or OFF
#   voxlane_ggml_backend_dir  the folder ggml's build names for its compute
#                          modules (GGML_BACKEND_DIR of its CMake package),
#                          empty when it names none
# and caches VOXLANE_WITH_WHISPER and VOXLANE_WHISPER_STATUS (the reason, as
# shown in the status line) for scripts/run, and VOXLANE_WHISPER_LIBRARY (the
# library file, empty without one) for the package.

include_guard(GLOBAL)

# Speech detection (whisper_vad_*) arrived in 1.8.
set(VOXLANE_WHISPER_MIN_VERSION 1.8)

function(voxlane_find_whisper)
  set(libs "")
  set(status "whisper.cpp not found, speech models cannot be loaded")
  find_package(whisper CONFIG QUIET)
  if(whisper_FOUND AND TARGET whisper)
    # "1.9.3-dev" compares as 1.9.3.
    string(REGEX MATCH "^[0-9]+(\\.[0-9]+)*" version "${whisper_VERSION}")
    if(version AND version VERSION_LESS VOXLANE_WHISPER_MIN_VERSION)
      set(status "whisper.cpp ${whisper_VERSION} is too old (${VOXLANE_WHISPER_MIN_VERSION} or newer is needed), speech models cannot be loaded")
    elseif(version)
      set(libs whisper)
    else()
      # A package without a version file: ask the header instead.
      _voxlane_whisper_has_vad(whisper has_vad)
      if(has_vad)
        set(libs whisper)
      else()
        set(status "whisper.cpp is too old (${VOXLANE_WHISPER_MIN_VERSION} or newer is needed), speech models cannot be loaded")
      endif()
    endif()
  elseif(NOT CMAKE_DISABLE_FIND_PACKAGE_whisper)
    find_path(WHISPER_INCLUDE_DIR whisper.h)
    find_library(WHISPER_LIBRARY whisper)
    find_library(GGML_LIBRARY ggml)
    find_library(GGML_BASE_LIBRARY ggml-base)
    if(WHISPER_INCLUDE_DIR AND WHISPER_LIBRARY AND GGML_LIBRARY AND GGML_BASE_LIBRARY)
      add_library(voxlane_whisper_cpp INTERFACE)
      target_include_directories(voxlane_whisper_cpp INTERFACE ${WHISPER_INCLUDE_DIR})
      target_link_libraries(voxlane_whisper_cpp INTERFACE ${WHISPER_LIBRARY} ${GGML_LIBRARY} ${GGML_BASE_LIBRARY})
      _voxlane_whisper_has_vad(voxlane_whisper_cpp has_vad)
      if(has_vad)
        set(libs voxlane_whisper_cpp)
      else()
        set(status "whisper.cpp is too old (${VOXLANE_WHISPER_MIN_VERSION} or newer is needed), speech models cannot be loaded")
      endif()
    endif()
  endif()

  # Read where the CMake package is found; a bare library names no folder.
  if(libs AND NOT DEFINED GGML_BACKEND_DIR)
    find_package(ggml CONFIG QUIET)
  endif()
  set(voxlane_ggml_backend_dir "${GGML_BACKEND_DIR}" PARENT_SCOPE)

  set(library "")
  if(libs)
    set(with ON)
    set(status "whisper.cpp found, the real engine is built")
    if(TARGET whisper)
      get_target_property(library whisper IMPORTED_LOCATION)
    else()
      set(library "${WHISPER_LIBRARY}")
    endif()
  else()
    set(with OFF)
  endif()
  message(STATUS "voxlane_stt: ${status}")
  set(voxlane_whisper_libs ${libs} PARENT_SCOPE)
  set(VOXLANE_WITH_WHISPER ${with} PARENT_SCOPE)
  # scripts/run reads these to tell a build without the engine and why.
  set(VOXLANE_WITH_WHISPER ${with} CACHE INTERNAL "whisper.cpp is part of the build")
  set(VOXLANE_WHISPER_STATUS "${status}" CACHE INTERNAL "why whisper.cpp is or is not part of the build")
  # The package carries a whisper.cpp that lies outside the system's folders.
  set(VOXLANE_WHISPER_LIBRARY "${library}" CACHE INTERNAL "the whisper.cpp library the build links")
endfunction()

# Whether the header found with `target` declares the speech-detection API.
function(_voxlane_whisper_has_vad target out)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LIBRARIES ${target})
  set(CMAKE_REQUIRED_QUIET ON)
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  # Not cached between runs: the installed whisper.cpp may have changed.
  unset(VOXLANE_WHISPER_HAS_VAD CACHE)
  check_cxx_source_compiles([[
#include <whisper.h>
int main() {
    whisper_vad_params params = whisper_vad_default_params();
    return params.min_speech_duration_ms > 0 ? 0 : 1;
}
]] VOXLANE_WHISPER_HAS_VAD)
  set(${out} ${VOXLANE_WHISPER_HAS_VAD} PARENT_SCOPE)
endfunction()
