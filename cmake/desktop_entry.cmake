# The desktop entry, made from packaging/org.example.quorbalinth.desktop.in with
# the game's path as its Exec. Included at configure time for the package, and at
# install time for `cmake --install`, whose prefix is known only then.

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

# desktop_entry TEMPLATE GAME OUTPUT: writes the entry that starts GAME.
function(desktop_entry template game output)
    desktop_exec("${game}" QUORBALINTH_EXEC)
    configure_file("${template}" "${output}" @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()
