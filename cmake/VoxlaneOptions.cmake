# Sanitizer builds: VOXLANE_SANITIZE=address (AddressSanitizer with
# UndefinedBehaviorSanitizer) or thread (ThreadSanitizer).
set(VOXLANE_SANITIZE "" CACHE STRING "address, thread or empty")

if(VOXLANE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(VOXLANE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT VOXLANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VOXLANE_SANITIZE must be address, thread or empty")
endif()

# Fuzzing builds: VOXLANE_FUZZ=ON needs clang; every library gets libFuzzer's
# coverage hooks and fuzz/ adds its programs (usually with
# VOXLANE_SANITIZE=address).
option(VOXLANE_FUZZ "build the libFuzzer programs under fuzz/ (clang only)" OFF)
if(VOXLANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VOXLANE_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# The hardening Debian gives its own packages (dpkg-buildflags): a stack
# protector, checked libc calls, format checks, relocations made read-only
# and bound at start, position-independent programs. The sanitizer and fuzz
# builds keep their own instrumentation in place of the checked libc calls.
option(VOXLANE_HARDEN "build with the distribution's hardening flags" ON)
if(VOXLANE_HARDEN)
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  if(VOXLANE_SANITIZE STREQUAL "" AND NOT VOXLANE_FUZZ)
    # Checked calls need the optimiser: only the optimised build types get
    # them (a packager's build type None brings its own CPPFLAGS).
    set(optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
    add_compile_options($<${optimised}:-U_FORTIFY_SOURCE> $<${optimised}:-D_FORTIFY_SOURCE=2>)
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()

# Debug information takes about a third of the build's time; a build whose
# crashes nobody will read in a debugger (CI's) may leave it out.
option(VOXLANE_DEBUG_INFO "build with debug information" ON)
if(NOT VOXLANE_DEBUG_INFO)
  foreach(lang C CXX)
    foreach(type RELWITHDEBINFO DEBUG)
      string(REGEX REPLACE "(^| )-g[0-9]*( |$)" " " CMAKE_${lang}_FLAGS_${type} "${CMAKE_${lang}_FLAGS_${type}}")
    endforeach()
  endforeach()
endif()
