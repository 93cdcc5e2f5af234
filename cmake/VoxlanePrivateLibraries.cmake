# Runs at install time (see voxlane_install_program): copies the shared
# libraries the program links from outside the system's folders into its
# private library folder, and the compute modules a ggml built with
# GGML_BACKEND_DL loads at run time (libggml-<name>.so beside libggml or in
# its bin folder), which no link names.
#
# Set by the caller: voxlane_program, voxlane_library_dirs,
# voxlane_private_libdir, voxlane_processor, CMAKE_OBJDUMP, CMAKE_STRIP.
#
# A ggml built for one CPU is refused: it would crash on older machines.

include(${CMAKE_CURRENT_LIST_DIR}/VoxlaneGgmlVariants.cmake)
voxlane_ggml_single_cpu(single_cpu "${voxlane_processor}" ${voxlane_library_dirs})
if(single_cpu)
  message(FATAL_ERROR "voxlane: the whisper.cpp in ${voxlane_library_dirs} cannot travel with the program: "
                      "${single_cpu}. To fix it, ${VOXLANE_GGML_VARIANTS_FIX}.")
endif()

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
  set(destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${voxlane_private_libdir}")
  # Mode 0644, as Debian ships shared libraries: nothing executes them.
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${voxlane_private_libdir}" TYPE SHARED_LIBRARY
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FOLLOW_SYMLINK_CHAIN FILES ${carried})
  # A stripped install (`cmake --install --strip`, and the package) strips
  # these as install(TARGETS) strips ours: as Debian strips shared libraries.
  if(CMAKE_INSTALL_DO_STRIP AND CMAKE_STRIP)
    foreach(library IN LISTS carried)
      # The file at the end of the library's chain of links.
      get_filename_component(real "${library}" REALPATH)
      get_filename_component(name "${real}" NAME)
      set(file "${destination}/${name}")
      if(EXISTS "${file}" AND NOT IS_SYMLINK "${file}")
        execute_process(COMMAND "${CMAKE_STRIP}" --remove-section=.comment --remove-section=.note
                                --strip-unneeded "${file}" RESULT_VARIABLE stripped)
        if(NOT stripped EQUAL 0)
          message(FATAL_ERROR "voxlane: could not strip ${file}")
        endif()
      endif()
    endforeach()
  endif()
endif()
