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
#   lib/systemd/user/quorvane.service        `quorvane --idle` as a systemd user unit, and
#   share/quorvane/autostart/quorvane-idle.desktop  the same for XDG autostart: both off until
#                                            the user enables one (docs/idle.md)
#   share/applications/quorvane-idle-kwin.desktop  hidden; names the program to KWin, which
#                                            then lists its windows to it (--not-when-fullscreen)
#   share/locale/LANG/LC_MESSAGES/quorvane.mo  the settings app's translations (po/)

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
  configure_file(\"${PROJECT_SOURCE_DIR}/resources/quorvane-idle-kwin.desktop.in\"
                 \"${PROJECT_BINARY_DIR}/resources/quorvane-idle-kwin.desktop\" @ONLY)
")
install(FILES ${PROJECT_BINARY_DIR}/resources/quorvane.service
        DESTINATION lib/systemd/user)
install(FILES ${PROJECT_BINARY_DIR}/resources/quorvane-idle-kwin.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/quorvane-idle.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvane/autostart)
quorvane_install_manual_page(quorvane.6)
# AppStream's <releases> from debian/changelog, newest first: each entry's version, its date as
# YYYY-MM-DD, and its bullet points as the release notes.
macro(quorvane_append_note)
  if(note)
    string(REPLACE "&" "&amp;" note "${note}")
    string(REPLACE "<" "&lt;" note "${note}")
    string(REPLACE ">" "&gt;" note "${note}")
    string(APPEND notes "          <li>${note}</li>\n")
  endif()
endmacro()
function(quorvane_changelog_releases out)
  file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog lines)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  set(xml "")
  set(notes "")
  set(note "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^quorvane \\(([^)]+)\\)")
      set(version ${CMAKE_MATCH_1})
      set(notes "")
      set(note "")
    elseif(line MATCHES "^  \\* (.*)$")
      quorvane_append_note()
      set(note "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^    (.*)$" AND note)
      string(APPEND note " ${CMAKE_MATCH_1}")
    elseif(line MATCHES "^ -- .*, ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
      set(day ${CMAKE_MATCH_1})
      set(year ${CMAKE_MATCH_3})
      list(FIND months ${CMAKE_MATCH_2} month)
      math(EXPR month "${month} + 1")
      foreach(part day month)
        string(LENGTH "${${part}}" length)
        if(length EQUAL 1)
          set(${part} "0${${part}}")
        endif()
      endforeach()
      quorvane_append_note()
      string(APPEND xml "    <release version=\"${version}\" date=\"${year}-${month}-${day}\">\n"
             "      <description>\n        <ul>\n${notes}        </ul>\n      </description>\n"
             "    </release>\n")
      set(note "")
    endif()
  endforeach()
  set(${out} "${xml}" PARENT_SCOPE)
endfunction()

if(TARGET quorvane-settings)
  quorvane_install_manual_page(quorvane-settings.1)
  quorvane_changelog_releases(QUORVANE_RELEASES)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/debian/changelog)
  set(QUORVANE_METAINFO ${PROJECT_BINARY_DIR}/resources/org.quorvane.Quorvane.Settings.metainfo.xml
      CACHE INTERNAL "The settings app's AppStream file, with the home page filled in")
  configure_file(${PROJECT_SOURCE_DIR}/resources/org.quorvane.Quorvane.Settings.metainfo.xml
                 ${QUORVANE_METAINFO} @ONLY)
  install(FILES ${QUORVANE_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

set(QUORVANE_ZSH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions CACHE STRING
  "Where zsh completion functions go (Debian's zsh reads vendor-completions)")
# bash-completion loads a command's file by the command's name: one file serves both programs,
# and quorvane-settings is a link to it.
set(quorvane_bash_dir ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/resources/completions/quorvane.bash
        DESTINATION ${quorvane_bash_dir} RENAME quorvane)
install(CODE "
  set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${quorvane_bash_dir}\")
  message(STATUS \"Installing: \${dir}/quorvane-settings -> quorvane\")
  file(CREATE_LINK quorvane \"\${dir}/quorvane-settings\" SYMBOLIC)
")
install(FILES ${PROJECT_SOURCE_DIR}/resources/completions/_quorvane
        DESTINATION ${QUORVANE_ZSH_COMPLETION_DIR})

# What running needs and nothing else (no tests, no benchmarks): what scripts/run.sh builds.
add_custom_target(programs)
foreach(program quorvane quorvane-settings translations)
  if(TARGET ${program})
    add_dependencies(programs ${program})
  endif()
endforeach()
