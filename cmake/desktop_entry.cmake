# The desktop entry, made from packaging/org.example.quorbalinth.desktop.in, and the
# wrapper that its Exec starts, made from packaging/play-in-window.in with the game's
# path. Included at configure time for the package, and at install time for
# `cmake --install`, whose prefix is known only then.

# desktop_exec PATH VARIABLE: PATH as the program of an Exec key, quoted and
# escaped as desktop entries want (reserved characters inside double quotes, then
# the value's own escape of the backslash).
function(desktop_exec path variable)
    string(REPLACE "%" "%%" path "${path}")
    if(path MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
        string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" path "${path}")
        set(path "\"${path}\"")
    endif()
    string(REPLACE "\\" "\\\\" path "${path}")
    set(${variable} "${path}" PARENT_SCOPE)
endfunction()

# desktop_entry TEMPLATE PROGRAM OUTPUT: writes the entry that starts PROGRAM.
function(desktop_entry template program output)
    desktop_exec("${program}" QUORBALINTH_EXEC)
    configure_file("${template}" "${output}" @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

# window_wrapper TEMPLATE GAME OUTPUT: writes the executable wrapper that starts GAME,
# whose path it holds in the shell's single quotes (a quote in it as '\'').
function(window_wrapper template game output)
    string(REPLACE "'" "'\\''" game "${game}")
    set(QUORBALINTH_GAME "'${game}'")
    configure_file("${template}" "${output}" @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()

# installed_dir DIR VARIABLE: DIR, one of the GNUInstallDirs, as an absolute path in
# the install's prefix (and without DESTDIR, as the installed files name each other).
function(installed_dir dir variable)
    if(NOT IS_ABSOLUTE "${dir}")
        set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
    endif()
    set(${variable} "${dir}" PARENT_SCOPE)
endfunction()
