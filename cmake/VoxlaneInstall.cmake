# What `cmake --install` puts where, and the Debian package made from it
# (`cpack -G DEB` in the build folder).
#
# The page is compiled into the program, so the installed program needs no
# data files of its own; the launcher, the software-centre metadata and the
# icons are for the desktop.

include_guard(GLOBAL)
include(GNUInstallDirs)

# A whisper.cpp built by hand (under /opt, say) belongs to no package the
# system could depend on: the program then carries its libraries, and ggml's
# compute modules beside them, in a folder of its own that its run path names.
set(VOXLANE_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/voxlane)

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
    set(CMAKE_OBJDUMP \"${CMAKE_OBJDUMP}\")")
  install(SCRIPT ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/VoxlanePrivateLibraries.cmake)
  message(STATUS "voxlane: the package carries whisper.cpp from ${whisper_dir}")
endfunction()

# The launcher, the metadata and the icons, from data/.
function(voxlane_install_desktop_files)
  set(data ${PROJECT_SOURCE_DIR}/data)
  install(FILES ${data}/com.velkorin.voxlane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${data}/com.velkorin.voxlane.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(DIRECTORY ${data}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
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
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER Velkorin)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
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
    add_test(NAME voxlane_package
             COMMAND ${PROJECT_SOURCE_DIR}/packaging/install_test.sh ${PROJECT_BINARY_DIR}
                     ${VOXLANE_TESTDATA_DIR} ${VOXLANE_WITH_WHISPER})
    set_tests_properties(voxlane_package PROPERTIES
      LABELS "package;x11" RESOURCE_LOCK "x11;dpkg" TIMEOUT 420 SKIP_RETURN_CODE 77)
  endif()
endfunction()
