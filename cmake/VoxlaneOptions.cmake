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
