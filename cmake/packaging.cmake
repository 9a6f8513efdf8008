# Installation and the Debian package.
#
# `cmake --install` puts the game, its plain manual page and what the desktop's
# menu shows (a desktop entry, AppStream metadata, an icon) under any prefix, with
# the wrapper that the entry starts, which keeps the terminal window open after the
# game. It goes in libexec, the place for programs that nobody calls by name. The
# package is made from a separate component, "deb", that a plain install leaves
# out: the Debian layout for a game, /usr/games, with the manual page
# gzip-compressed and the copyright and changelog files that Debian requires.

include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/desktop_entry.cmake)

set(QUORBALINTH_MANUAL ${PROJECT_SOURCE_DIR}/man/quorbalinth.6)
set(appId org.example.quorbalinth)
set(desktopTemplate ${PROJECT_SOURCE_DIR}/packaging/${appId}.desktop.in)
set(wrapperTemplate ${PROJECT_SOURCE_DIR}/packaging/play-in-window.in)
set(metainfo ${PROJECT_SOURCE_DIR}/packaging/${appId}.metainfo.xml)
set(icon ${PROJECT_SOURCE_DIR}/packaging/${appId}.svg)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${desktopTemplate}
                                                                ${wrapperTemplate})

install(TARGETS quorbalinth RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT game)
install(FILES ${QUORBALINTH_MANUAL} DESTINATION ${CMAKE_INSTALL_MANDIR}/man6 COMPONENT game)
# The entry names the wrapper, and the wrapper the game, by its full path in the prefix
# given to cmake --install; both are written where they are installed, so that two
# installs never share a file.
install(CODE "
    include(\"${CMAKE_CURRENT_LIST_DIR}/desktop_entry.cmake\")
    installed_dir(\"${CMAKE_INSTALL_BINDIR}\" bindir)
    installed_dir(\"${CMAKE_INSTALL_LIBEXECDIR}\" libexecdir)
    set(wrapper \"\${libexecdir}/quorbalinth/play-in-window\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${wrapper}\")
    window_wrapper(\"${wrapperTemplate}\" \"\${bindir}/quorbalinth\" \"\$ENV{DESTDIR}\${wrapper}\")
    set(entry \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/${appId}.desktop\")
    message(STATUS \"Installing: \${entry}\")
    desktop_entry(\"${desktopTemplate}\" \"\${wrapper}\" \"\${entry}\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\$ENV{DESTDIR}\${wrapper}\" \"\${entry}\")
" COMPONENT game)
install(FILES ${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT game)
install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT game)

# Debian wants compressed manual pages and changelogs, made with -9 and without a
# time stamp (-n) so that the package is reproducible. What the package is made from is
# kept apart from build/deb, where the README has cpack write it: removing that folder
# must not lose the files that make the package again.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(debDir ${PROJECT_BINARY_DIR}/deb-files)
set(debFiles ${debDir}/quorbalinth.6.gz ${debDir}/changelog.Debian.gz)
add_custom_command(
    OUTPUT ${debFiles}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${debDir}
    COMMAND ${GZIP_EXECUTABLE} -9n -c ${QUORBALINTH_MANUAL} > ${debDir}/quorbalinth.6.gz
    COMMAND ${GZIP_EXECUTABLE} -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog.Debian
            > ${debDir}/changelog.Debian.gz
    DEPENDS ${QUORBALINTH_MANUAL} ${PROJECT_SOURCE_DIR}/packaging/changelog.Debian
    COMMENT "Compressing the manual page and the changelog for the package"
    VERBATIM)
add_custom_target(deb_files ALL DEPENDS ${debFiles})

# Paths below are relative to the package's prefix, /usr.
install(TARGETS quorbalinth RUNTIME DESTINATION games COMPONENT deb EXCLUDE_FROM_ALL)
# Stripped as dh_strip does it: CPack's own strip would leave the compiler's .comment.
install(CODE "
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                            --strip-unneeded \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/games/quorbalinth\"
                    COMMAND_ERROR_IS_FATAL ANY)
" COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${debDir}/quorbalinth.6.gz DESTINATION share/man/man6
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${debDir}/changelog.Debian.gz
        DESTINATION share/doc/quorbalinth COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides DESTINATION share/lintian/overrides
        RENAME quorbalinth COMPONENT deb EXCLUDE_FROM_ALL)
window_wrapper(${wrapperTemplate} /usr/games/quorbalinth ${debDir}/play-in-window)
install(PROGRAMS ${debDir}/play-in-window DESTINATION libexec/quorbalinth
        COMPONENT deb EXCLUDE_FROM_ALL)
desktop_entry(${desktopTemplate} /usr/libexec/quorbalinth/play-in-window
              ${debDir}/${appId}.desktop)
install(FILES ${debDir}/${appId}.desktop DESTINATION share/applications
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${metainfo} DESTINATION share/metainfo COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${icon} DESTINATION share/icons/hicolor/scalable/apps COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorbalinth)
set(CPACK_PACKAGE_VENDOR "The Quorbalinth developers")
set(CPACK_PACKAGE_CONTACT "The Quorbalinth developers <quorbalinth@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "code-breaking game for the text terminal")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "The computer makes up a secret code of four digits, each from 1 to 9, and\n"
    "you have 15 turns to crack it. After each guess the board tells how many\n"
    "digits are right and in the right place, how many are right but in the\n"
    "wrong place, and how many match nothing. Twice a game a hint uncovers one\n"
    "digit of the code.\n"
    "\n"
    "The game draws an 80x25 colour text screen with line graphics; a terminal\n"
    "of 80 columns by 24 rows shows every screen whole. It needs 16 colours and\n"
    "plays in any locale: in UTF-8, or in another character set with the\n"
    "terminal's own line graphics.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};quorbalinth;deb;/")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
find_program(DPKG_SHLIBDEPS_EXECUTABLE dpkg-shlibdeps)
if(DPKG_SHLIBDEPS_EXECUTABLE)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
    # Without dpkg-dev the libraries the game links are named by hand.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

# Unless SOURCE_DATE_EPOCH is set, the package's files take the date of the
# changelog's last entry, as with dpkg-buildpackage: two builds of one version
# are then the same file.
set(changelog ${PROJECT_SOURCE_DIR}/packaging/changelog.Debian)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
file(STRINGS ${changelog} trailer REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^.*>  " "" changelogDate "${trailer}")
execute_process(COMMAND date -d "${changelogDate}" +%s
                OUTPUT_VARIABLE changelogEpoch OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
file(WRITE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake
     "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n"
     "    set(ENV{SOURCE_DATE_EPOCH} ${changelogEpoch})\n"
     "endif()\n")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/\\\\.cache/")

include(CPack)
