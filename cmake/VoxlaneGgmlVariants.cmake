# Whether a whisper.cpp install may travel in the package: its ggml must pick
# its CPU code at run time (GGML_BACKEND_DL with GGML_CPU_ALL_VARIANTS), since
# a ggml built for the CPU it was built on dies with SIGILL on older ones.
# Included at configure time and by the install script.

include_guard(GLOBAL)

set(VOXLANE_GGML_VARIANTS_FIX
    "rebuild whisper.cpp with -DGGML_BACKEND_DL=ON -DGGML_CPU_ALL_VARIANTS=ON -DGGML_NATIVE=OFF and install it again, or build voxlane without it (-DCMAKE_DISABLE_FIND_PACKAGE_whisper=ON)")

# voxlane_ggml_single_cpu(<out> <processor> <folder>...): sets <out> to why
# the ggml in the folders (libggml's own and the install's bin) is built for
# one CPU, or to "" when every CPU backend is a variant module chosen at run
# time and, on x86-64, the baseline variant that any such CPU runs is there.
function(voxlane_ggml_single_cpu out processor)
  set(variants "")
  set(single "")
  foreach(dir IN LISTS ARGN)
    file(GLOB found "${dir}/libggml-cpu-*.so")
    list(APPEND variants ${found})
    # A CPU backend without a variant name is compiled for one instruction set.
    file(GLOB found "${dir}/libggml-cpu.so" "${dir}/libggml-cpu.so.*")
    list(APPEND single ${found})
  endforeach()
  set(reason "")
  if(single)
    list(GET single 0 first)
    set(reason "its CPU backend ${first} is built for one CPU (GGML_CPU_ALL_VARIANTS is off)")
  elseif(NOT variants)
    string(JOIN ", " where ${ARGN})
    set(reason "its CPU code is not chosen at run time (no libggml-cpu-<variant>.so in ${where})")
  elseif(processor MATCHES "^(x86_64|AMD64|amd64)$")
    set(baseline FALSE)
    foreach(variant IN LISTS variants)
      if(variant MATCHES "/libggml-cpu-x64\\.so$")
        set(baseline TRUE)
      endif()
    endforeach()
    if(NOT baseline)
      set(reason "it lacks the variant every x86-64 CPU runs (libggml-cpu-x64.so)")
    endif()
  endif()
  set(${out} "${reason}" PARENT_SCOPE)
endfunction()
