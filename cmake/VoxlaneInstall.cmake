# What `cmake --install` puts where, and the Debian package made from it
# (`cpack -G DEB` in the build folder).
#
# The page is compiled into the program, so the installed program needs no
# data files of its own; the launcher, the software-centre metadata and the
# icons are for the desktop.

include_guard(GLOBAL)
include(GNUInstallDirs)

include(${CMAKE_CURRENT_LIST_DIR}/VoxlaneGgmlVariants.cmake)

# A whisper.cpp built by hand (under /opt, say) belongs to no package the
# system could depend on: the program then carries its libraries, and ggml's
# compute modules beside them, in a folder of its own that its run path names.
# On Debian that folder is under the multiarch library folder, whatever the
# prefix: private libraries there are outside ldconfig's folders, so the
# package's install scripts need no ldconfig call.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(VOXLANE_PRIVATE_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/voxlane)
else()
  set(VOXLANE_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/voxlane)
endif()

function(voxlane_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(NOT VOXLANE_WHISPER_LIBRARY OR VOXLANE_WHISPER_LIBRARY MATCHES "^/(usr/)?lib(32|64|x32)?/")
    return()
  endif()
  get_filename_component(whisper_dir "${VOXLANE_WHISPER_LIBRARY}" DIRECTORY)
  get_filename_component(whisper_bin "${whisper_dir}/../bin" ABSOLUTE)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../${VOXLANE_PRIVATE_LIBDIR}")
  install(CODE "
    set(voxlane_program \"$<TARGET_FILE:${target}>\")
    set(voxlane_library_dirs \"${whisper_dir}\" \"${whisper_bin}\")
    set(voxlane_private_libdir \"${VOXLANE_PRIVATE_LIBDIR}\")
    set(voxlane_processor \"${CMAKE_SYSTEM_PROCESSOR}\")
    set(CMAKE_OBJDUMP \"${CMAKE_OBJDUMP}\")
    set(CMAKE_STRIP \"${CMAKE_STRIP}\")")
  install(SCRIPT ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/VoxlanePrivateLibraries.cmake)
  set_property(GLOBAL PROPERTY VOXLANE_CARRIES_WHISPER ON)
  # The build may use it; only the install and the package refuse it.
  voxlane_ggml_single_cpu(single_cpu "${CMAKE_SYSTEM_PROCESSOR}" "${whisper_dir}" "${whisper_bin}")
  if(single_cpu)
    message(WARNING "voxlane: the whisper.cpp in ${whisper_dir} cannot travel in the package: ${single_cpu}. "
                    "`cmake --install` and cpack will refuse it. To fix it, ${VOXLANE_GGML_VARIANTS_FIX}.")
  else()
    message(STATUS "voxlane: the package carries whisper.cpp from ${whisper_dir}")
  endif()
endfunction()

# The launcher, the metadata and the icons, from data/.
function(voxlane_install_desktop_files)
  set(data ${PROJECT_SOURCE_DIR}/data)
  install(FILES ${data}/com.velkorin.voxlane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${data}/com.velkorin.voxlane.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(DIRECTORY ${data}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
endfunction()

# The package's copyright file and changelog (share/doc/voxlane) and the
# program's manual page, as Debian wants them: the licences of everything
# the package carries, whisper.cpp's and ggml's when they travel with it, and
# files compressed without a time stamp. Called after the program's folder,
# which decides the carrying.
function(voxlane_install_docs)
  set(packaging ${PROJECT_SOURCE_DIR}/packaging)
  get_property(carries GLOBAL PROPERTY VOXLANE_CARRIES_WHISPER)
  set(VOXLANE_COPYRIGHT_CARRIED "")
  if(carries)
    file(READ ${packaging}/copyright-whisper VOXLANE_COPYRIGHT_CARRIED)
  endif()
  # The copyright file says which Eigen the program compiles in, and where
  # its source is (the MPL asks it).
  find_package(Eigen3 REQUIRED)
  set(VOXLANE_EIGEN_VERSION ${Eigen3_VERSION})
  set(docs ${PROJECT_BINARY_DIR}/packaging/doc)
  configure_file(${packaging}/copyright.in ${docs}/copyright @ONLY)
  configure_file(${packaging}/changelog ${docs}/changelog @ONLY)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${packaging}/copyright-whisper)
  configure_file(${packaging}/voxlane.1 ${docs}/voxlane.1 @ONLY)
  foreach(file changelog voxlane.1)
    execute_process(COMMAND gzip -9 -n -c ${docs}/${file} OUTPUT_FILE ${docs}/${file}.gz RESULT_VARIABLE zipped)
    if(NOT zipped EQUAL 0)
      message(FATAL_ERROR "voxlane: gzip could not compress ${file}")
    endif()
  endforeach()
  install(FILES ${docs}/copyright ${docs}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/voxlane)
  install(FILES ${docs}/voxlane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

function(voxlane_package)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME voxlane)
  set(CPACK_PACKAGE_VENDOR Velkorin)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "dictation into any application, transcribed on this computer")
  string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "A global shortcut starts a recording; the speech is transcribed with a"
    "Whisper model on this computer and pasted into the application in front."
    "It lives in the tray and keeps a history, optionally encrypted.")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velkorin <voxlane@velkorin.com>")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The history's key lives in the Secret Service; without a provider an
  # encrypted history stays closed (README). Providers Debian 12 has.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | libkf5wallet-bin | keepassxc")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # Dependencies come from the shared libraries the program and any carried
  # library link; the carried ones resolve inside the package.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "usr/${VOXLANE_PRIVATE_LIBDIR}")
  include(CPack)
endfunction()

# The package installed on this machine (as root only).
function(voxlane_package_tests)
  if(TARGET voxlane)
    # With whisper.cpp the test also decodes through the installed engine
    # under emulated older CPUs: about half a minute each.
    set(decode_check "")
    if(TARGET voxlane_decode_check)
      set(decode_check $<TARGET_FILE:voxlane_decode_check>)
    endif()
    add_test(NAME voxlane_package
             COMMAND ${PROJECT_SOURCE_DIR}/packaging/install_test.sh ${PROJECT_BINARY_DIR}
                     ${VOXLANE_TESTDATA_DIR} ${VOXLANE_WITH_WHISPER} ${decode_check})
    set_tests_properties(voxlane_package PROPERTIES
      LABELS "package;x11" RESOURCE_LOCK "x11;dpkg" TIMEOUT 1200 SKIP_RETURN_CODE 77)
  endif()
endfunction()
