# The installed and packaged game: install tree, --help/--version, manual page,
# Debian package, desktop entry and metadata, and lintian on the package (a check
# whose tool is not installed is skipped).
foreach(check install options manual deb desktop lintian)
    add_test(NAME packaging.${check}
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/packaging_test.sh ${check}
                     $<TARGET_FILE:quorbalinth> ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
    set_tests_properties(packaging.${check} PROPERTIES
        SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS packaging)
endforeach()
