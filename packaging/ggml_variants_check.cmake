# Which whisper.cpp installs may travel in the package: fake installs, one
# per case, judged by the configure-time check, and the install script run
# on each, which must refuse the ones built for one CPU and name the fix.
# cmake -DMODULE_DIR=<repo>/cmake -DWORK_DIR=<scratch> -P ggml_variants_check.cmake

cmake_minimum_required(VERSION 3.25)
include(${MODULE_DIR}/VoxlaneGgmlVariants.cmake)

# name | processor | files under lib/ | files under bin/ | expected reason ("-" = may travel)
set(cases
  "all-variants|x86_64|libggml.so.0,libggml-base.so.0|libggml-cpu-x64.so,libggml-cpu-sse42.so,libggml-cpu-haswell.so|-"
  "variants-beside-libggml|x86_64|libggml.so.0,libggml-cpu-x64.so,libggml-cpu-haswell.so|-|-"
  "one-cpu-linked|x86_64|libggml.so.0,libggml-cpu.so,libggml-cpu.so.0|-|is built for one CPU"
  "one-cpu-module|x86_64|libggml.so.0|libggml-cpu.so|is built for one CPU"
  "one-cpu-among-variants|x86_64|libggml.so.0|libggml-cpu.so,libggml-cpu-x64.so|is built for one CPU"
  "no-cpu-backend|x86_64|libggml.so.0,libwhisper.so.1|-|is not chosen at run time"
  "no-baseline|x86_64|libggml.so.0|libggml-cpu-haswell.so,libggml-cpu-zen4.so|lacks the variant every x86-64 CPU runs"
  "arm-variants|aarch64|libggml.so.0|libggml-cpu-armv8.0_1.so,libggml-cpu-armv8.2_2.so|-")

set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 processor)
  list(GET fields 2 lib_files)
  list(GET fields 3 bin_files)
  list(GET fields 4 expected)

  set(dir ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir}/lib ${dir}/bin)
  foreach(folder lib bin)
    if(NOT ${folder}_files STREQUAL "-")
      string(REPLACE "," ";" files "${${folder}_files}")
      foreach(file IN LISTS files)
        file(WRITE ${dir}/${folder}/${file} "")
      endforeach()
    endif()
  endforeach()

  # The check itself.
  voxlane_ggml_single_cpu(reason "${processor}" ${dir}/lib ${dir}/bin)
  if(expected STREQUAL "-")
    if(reason)
      list(APPEND failures "${name}: refused (${reason}), expected to travel")
    endif()
  elseif(NOT reason MATCHES "${expected}")
    list(APPEND failures "${name}: reason '${reason}', expected one saying '${expected}'")
  endif()

  # The install script refuses before it copies anything, and says the fix.
  if(NOT expected STREQUAL "-")
    execute_process(
      COMMAND ${CMAKE_COMMAND} -Dvoxlane_program=${dir}/voxlane "-Dvoxlane_library_dirs=${dir}/lib;${dir}/bin"
              -Dvoxlane_private_libdir=lib/voxlane -Dvoxlane_processor=${processor}
              -DCMAKE_INSTALL_PREFIX=${dir}/installed -P ${MODULE_DIR}/VoxlanePrivateLibraries.cmake
      RESULT_VARIABLE status ERROR_VARIABLE said OUTPUT_QUIET)
    string(REGEX REPLACE "[ \n]+" " " said "${said}")
    if(status EQUAL 0)
      list(APPEND failures "${name}: the install script carried it")
    elseif(NOT said MATCHES "GGML_BACKEND_DL=ON -DGGML_CPU_ALL_VARIANTS=ON")
      list(APPEND failures "${name}: the install script did not name the fix: ${said}")
    endif()
    if(EXISTS ${dir}/installed)
      list(APPEND failures "${name}: the install script copied files before refusing")
    endif()
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "ggml variants check:\n  ${text}")
endif()
message(STATUS "ggml variants check: every case judged as expected")
