# The installed and packaged game: install tree, --help/--version, manual page,
# Debian package, desktop entry and metadata. "release" builds a clean copy of the
# sources for release and packages it, for hardening-check, for lintian, and for a
# second copy elsewhere that must make the same package. It is built with the system's
# own compiler, as a packager builds it, whichever compiler the tests are built with (the
# fortified calls that lintian looks for differ between compilers). A check whose tool
# is not installed is skipped.
set(releaseChecks hardening reproducible lintian)
foreach(check install options manual deb remake desktop release ${releaseChecks})
    add_test(NAME packaging.${check}
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/packaging_test.sh ${check}
                     $<TARGET_FILE:quorbalinth> ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
    set_tests_properties(packaging.${check} PROPERTIES
        SKIP_RETURN_CODE 77 TIMEOUT 600 LABELS packaging
        ENVIRONMENT "QUORBALINTH_GENERATOR=${CMAKE_GENERATOR}")
endforeach()
set_tests_properties(packaging.release PROPERTIES FIXTURES_SETUP packaging_release)
foreach(check ${releaseChecks})
    set_tests_properties(packaging.${check} PROPERTIES FIXTURES_REQUIRED packaging_release)
endforeach()
