# Runs at install time (see voxlane_install_program): copies the shared
# libraries the program links from outside the system's folders into its
# private library folder, and the compute modules a ggml built with
# GGML_BACKEND_DL loads at run time (libggml-<name>.so beside libggml or in
# its bin folder), which no link names.
#
# Set by the caller: voxlane_program, voxlane_library_dirs,
# voxlane_private_libdir, CMAKE_OBJDUMP.

set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM linux+elf)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${CMAKE_OBJDUMP}")
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES "${voxlane_program}"
  RESOLVED_DEPENDENCIES_VAR carried
  UNRESOLVED_DEPENDENCIES_VAR missing
  DIRECTORIES ${voxlane_library_dirs}
  POST_EXCLUDE_REGEXES "^/(usr/)?lib(32|64|x32)?/")
if(missing)
  message(FATAL_ERROR "voxlane: libraries the program links were not found: ${missing}")
endif()

foreach(dir IN LISTS voxlane_library_dirs)
  file(GLOB modules "${dir}/libggml-*.so")
  foreach(module IN LISTS modules)
    if(NOT IS_SYMLINK "${module}")
      list(APPEND carried "${module}")
    endif()
  endforeach()
endforeach()

if(carried)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${voxlane_private_libdir}" TYPE SHARED_LIBRARY
       FOLLOW_SYMLINK_CHAIN FILES ${carried})
endif()
