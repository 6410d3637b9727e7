# Where `cmake --install` puts the screen saver, and the Debian package CPack makes of it
# (`cpack -G DEB` in the build directory).
#
#   libexec/xscreensaver/quorvane            where Debian's XScreenSaver looks for display modes
#   bin/quorvane                             a relative link to it, for the command line
#   share/xscreensaver/config/quorvane.xml   its settings dialog in xscreensaver-settings
#   libexec/xsecurelock/saver_quorvane       the xsecurelock saver module
#   share/man/man6/quorvane.6                the manual page

set(QUORVANE_XSCREENSAVER_DIR ${CMAKE_INSTALL_LIBEXECDIR}/xscreensaver)

if(TARGET quorvane)
  install(TARGETS quorvane RUNTIME DESTINATION ${QUORVANE_XSCREENSAVER_DIR})
  if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}" OR IS_ABSOLUTE "${QUORVANE_XSCREENSAVER_DIR}")
    set(quorvane_link_target ${CMAKE_INSTALL_FULL_LIBEXECDIR}/xscreensaver/quorvane)
  else()
    # Relative, so the link stays right under DESTDIR, in the package and after a move.
    file(RELATIVE_PATH quorvane_link_target /${CMAKE_INSTALL_BINDIR}
         /${QUORVANE_XSCREENSAVER_DIR}/quorvane)
  endif()
  install(CODE "
    set(bindir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    if(IS_ABSOLUTE \"${CMAKE_INSTALL_BINDIR}\")
      set(bindir \"\$ENV{DESTDIR}${CMAKE_INSTALL_BINDIR}\")
    endif()
    file(MAKE_DIRECTORY \"\${bindir}\")
    message(STATUS \"Installing: \${bindir}/quorvane -> ${quorvane_link_target}\")
    file(CREATE_LINK \"${quorvane_link_target}\" \"\${bindir}/quorvane\" SYMBOLIC)
  ")
endif()

install(FILES ${PROJECT_SOURCE_DIR}/resources/xscreensaver/quorvane.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/xscreensaver/config)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/resources/xsecurelock/saver_quorvane
        DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/xsecurelock)
set(VERSION ${PROJECT_VERSION})
configure_file(${PROJECT_SOURCE_DIR}/docs/quorvane.6 ${PROJECT_BINARY_DIR}/docs/quorvane.6 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/docs/quorvane.6 DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "Quorvane")
set(CPACK_PACKAGE_CONTACT "Quorvane maintainers <maintainers@quorvane.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "Straight coloured bars on black that grow out of the edges of the screen or slide across
it, in one of eight colour harmonies. Runs as an XScreenSaver display mode, as an
xsecurelock saver module, or in a window of its own; quorvane-settings chooses the
animation, the number of bars and the colours.")
set(CPACK_PACKAGE_HOMEPAGE_URL "${QUORVANE_WEBSITE}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xscreensaver | xsecurelock")
set(CPACK_DEBIAN_PACKAGE_ENHANCES "xscreensaver, xsecurelock")
include(CPack)
