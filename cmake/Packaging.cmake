# Where `cmake --install` puts the screen saver; the Debian package (debian/, built with
# dpkg-buildpackage) installs the same files through it.
#
#   libexec/xscreensaver/quorvane            where Debian's XScreenSaver looks for display modes
#   bin/quorvane                             a relative link to it, for the command line
#   share/xscreensaver/config/quorvane.xml   its settings dialog in xscreensaver-settings
#   libexec/xsecurelock/saver_quorvane       the xsecurelock saver module
#   share/man/man6/quorvane.6                the manual page
#   bin/quorvane-settings, share/applications/quorvane-settings.desktop and
#   share/man/man1/quorvane-settings.1       the settings app (src/hosts/gtk), where GTK 3 is
#   share/applications/screensavers/quorvane.desktop
#                                            the same display mode as a mate-screensaver theme
#   share/metainfo/org.quorvane.Quorvane.Settings.metainfo.xml
#                                            what software centres show of the settings app
#   share/bash-completion/completions/quorvane, .../quorvane-settings and
#   share/zsh/vendor-completions/_quorvane   command-line completion
#   lib/systemd/user/quorvane.service        `quorvane --idle 300` as a systemd user unit, and
#   share/quorvane/autostart/quorvane-idle.desktop  the same for XDG autostart: both off until
#                                            the user enables one (docs/idle.md)

# A manual page from docs/, with its version filled in, into its section's directory.
function(quorvane_install_manual_page page)
  string(REGEX REPLACE "^.*\\.([0-9])$" "\\1" section ${page})
  set(VERSION ${PROJECT_VERSION})
  configure_file(${PROJECT_SOURCE_DIR}/docs/${page} ${PROJECT_BINARY_DIR}/docs/${page} @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/docs/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()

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
# mate-screensaver lists the display modes it finds there, as Debian's xscreensaver-data
# installs them, and runs the chosen one in its own window (XSCREENSAVER_WINDOW).
set(QUORVANE_THEME_BIN ${CMAKE_INSTALL_FULL_LIBEXECDIR}/xscreensaver/quorvane)
configure_file(${PROJECT_SOURCE_DIR}/resources/screensavers/quorvane.desktop.in
               ${PROJECT_BINARY_DIR}/resources/screensavers/quorvane.desktop @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/resources/screensavers/quorvane.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications/screensavers)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/resources/xsecurelock/saver_quorvane
        DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/xsecurelock)
# The idle watcher's starters: installed where the user can enable them, enabled by no one else.
# The unit names the program by its installed path, known only once --prefix is: written then.
if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  set(quorvane_bin_at_install "${CMAKE_INSTALL_BINDIR}/quorvane")
else()
  set(quorvane_bin_at_install "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quorvane")
endif()
install(CODE "
  set(QUORVANE_BIN \"${quorvane_bin_at_install}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/resources/quorvane.service.in\"
                 \"${PROJECT_BINARY_DIR}/resources/quorvane.service\" @ONLY)
")
install(FILES ${PROJECT_BINARY_DIR}/resources/quorvane.service
        DESTINATION lib/systemd/user)
install(FILES ${PROJECT_SOURCE_DIR}/resources/quorvane-idle.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvane/autostart)
quorvane_install_manual_page(quorvane.6)
if(TARGET quorvane-settings)
  quorvane_install_manual_page(quorvane-settings.1)
  set(QUORVANE_METAINFO ${PROJECT_BINARY_DIR}/resources/org.quorvane.Quorvane.Settings.metainfo.xml
      CACHE INTERNAL "The settings app's AppStream file, with the home page filled in")
  configure_file(${PROJECT_SOURCE_DIR}/resources/org.quorvane.Quorvane.Settings.metainfo.xml
                 ${QUORVANE_METAINFO} @ONLY)
  install(FILES ${QUORVANE_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

# bash-completion loads a command's file by the command's name: one file serves both programs.
set(QUORVANE_ZSH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions CACHE STRING
  "Where zsh completion functions go (Debian's zsh reads vendor-completions)")
foreach(command quorvane quorvane-settings)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/completions/quorvane.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${command})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/resources/completions/_quorvane
        DESTINATION ${QUORVANE_ZSH_COMPLETION_DIR})
