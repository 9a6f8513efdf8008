# Hardening and reproducibility of the optimised builds.
#
# Every build type but Debug gets Debian's hardening set: the stack protector,
# _FORTIFY_SOURCE (which needs optimisation, hence not Debug), format checks,
# PIE, and read-only relocations bound at start. Where dpkg-buildflags is
# installed the flags are its own, so that the package follows the machine's
# policy; elsewhere the same set is written out here. The optimisation level and
# debug information stay the build type's.
#
# The source and build folders are mapped away so that no build path reaches the
# binary: the debug information (hence the build id) is the same wherever the tree
# was built, as __builtin_FILE() is in every build.

set(hardenCompile -fstack-protector-strong -Wformat -Werror=format-security
                  -D_FORTIFY_SOURCE=2)
set(hardenLink -Wl,-z,relro -Wl,-z,now)

find_program(DPKG_BUILDFLAGS_EXECUTABLE dpkg-buildflags)
mark_as_advanced(DPKG_BUILDFLAGS_EXECUTABLE)
if(DPKG_BUILDFLAGS_EXECUTABLE)
    # A packager's own DEB_BUILD_MAINT_OPTIONS win; by default every feature.
    set(maintOptions hardening=+all)
    if(DEFINED ENV{DEB_BUILD_MAINT_OPTIONS})
        set(maintOptions "$ENV{DEB_BUILD_MAINT_OPTIONS}")
    endif()
    # get_buildflags KIND VARIABLE
    function(get_buildflags kind variable)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${maintOptions}"
                    ${DPKG_BUILDFLAGS_EXECUTABLE} --get ${kind}
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
            COMMAND_ERROR_IS_FATAL ANY)
        separate_arguments(flags UNIX_COMMAND "${flags}")
        list(FILTER flags EXCLUDE REGEX "^-(g|O)")
        set(${variable} ${flags} PARENT_SCOPE)
    endfunction()
    get_buildflags(CPPFLAGS cppFlags)
    get_buildflags(CXXFLAGS cxxFlags)
    get_buildflags(LDFLAGS hardenLink)
    set(hardenCompile ${cppFlags} ${cxxFlags})
endif()

# After dpkg's own -ffile-prefix-map, so that these take precedence.
list(APPEND hardenCompile -fPIE
     -ffile-prefix-map=${PROJECT_SOURCE_DIR}/= -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
list(APPEND hardenLink -pie -Wl,--build-id=sha1)

set(optimised $<NOT:$<CONFIG:Debug>>)
add_compile_options("$<${optimised}:${hardenCompile}>")
add_link_options("$<${optimised}:${hardenLink}>")
