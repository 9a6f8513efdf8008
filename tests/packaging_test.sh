#!/usr/bin/env bash
# Checks the installed and packaged game.
# Usage: packaging_test.sh CHECK BINARY BUILD_DIR SOURCE_DIR
#   CHECK is one of: install, options, manual, deb, remake, desktop; and, on the release
#   build of a clean copy of the sources that "release" makes: hardening,
#   reproducible, lintian. That build uses the system's compiler (c++) and the
#   generator in $QUORBALINTH_GENERATOR.
# Exit status: 0 passed, 1 failed, 77 skipped (an optional tool is missing).
set -uo pipefail

check=$1
binary=$2
build=$3
source=$4
manual=$source/man/quorbalinth.6
failures=0
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# need TOOL PACKAGE: a tool the check cannot do without.
need() {
    if ! command -v "$1" >/dev/null; then
        echo "FAIL: $1 is missing (apt-get install $2)" >&2
        exit 1
    fi
}

# optional TOOL PACKAGE: a tool whose absence skips the check.
optional() {
    if ! command -v "$1" >/dev/null; then
        echo "SKIP: $1 is missing (apt-get install $2)"
        exit 77
    fi
}

has_escape() {
    grep -q $'\x1b' "$1"
}

# expect_same NAME EXPECTED_FILE ACTUAL_FILE
expect_same() {
    if ! cmp -s "$2" "$3"; then
        fail "$1 differs:"
        diff "$2" "$3" >&2
    fi
}

version() {
    "$binary" --version | sed -n 's/^quorbalinth \([0-9.]*\)$/\1/p'
}

# --- install: cmake --install honours any prefix and installs exactly these files.

check_install() {
    need cmake cmake
    local prefix="$work/some prefix"
    if ! cmake --install "$build" --prefix "$prefix" >"$work/log" 2>&1; then
        cat "$work/log" >&2
        fail "cmake --install failed"
        return
    fi
    (cd "$prefix" && find . ! -type d | sort) >"$work/files"
    printf '%s\n' ./bin/quorbalinth \
        ./libexec/quorbalinth/play-in-window \
        ./share/applications/org.example.quorbalinth.desktop \
        ./share/icons/hicolor/scalable/apps/org.example.quorbalinth.svg \
        ./share/man/man6/quorbalinth.6 \
        ./share/metainfo/org.example.quorbalinth.metainfo.xml >"$work/expected"
    expect_same "installed files" "$work/expected" "$work/files"
    [ -x "$prefix/bin/quorbalinth" ] || fail "bin/quorbalinth is not executable"
    [ -x "$prefix/libexec/quorbalinth/play-in-window" ] ||
        fail "libexec/quorbalinth/play-in-window is not executable"
    cmp -s "$manual" "$prefix/share/man/man6/quorbalinth.6" ||
        fail "the installed manual page is not the source's"
    [ "$("$prefix/bin/quorbalinth" --version)" = "$("$binary" --version)" ] ||
        fail "the installed game is not the built one"
}

# --- options: --help and --version print, exit 0 and leave the terminal alone.

# run_piped ARGUMENT: runs the game with its output to a file, input from /dev/null.
run_piped() {
    "$binary" "$1" </dev/null >"$work/out" 2>"$work/err"
    local status=$?
    [ $status -eq 0 ] || fail "$1 through a pipe exits with $status"
    [ -s "$work/err" ] && fail "$1 writes to standard error: $(cat "$work/err")"
    has_escape "$work/out" && fail "$1 through a pipe writes an escape byte"
}

# run_in_pty ARGUMENT: runs the game on a pseudo-terminal, with the terminal
# settings taken before and after it.
run_in_pty() {
    local command
    printf -v command 'stty -g; %q %q; echo "status $?"; stty -g' "$binary" "$1"
    script -qec "$command" /dev/null </dev/null >"$work/pty" 2>&1
    tr -d '\r' <"$work/pty" >"$work/pty.txt"
    grep -qx 'status 0' "$work/pty.txt" || fail "$1 on a terminal does not exit with 0"
    has_escape "$work/pty.txt" && fail "$1 on a terminal writes an escape byte"
    local settings
    settings=$(grep -E '^[0-9a-f]+(:[0-9a-f]+){8,}$' "$work/pty.txt" | sort -u | wc -l)
    [ "$settings" -eq 1 ] || fail "$1 changes the terminal settings"
}

check_options() {
    need script bsdutils
    run_piped --version
    printf 'quorbalinth 1.10\n' >"$work/expected"
    expect_same "--version output" "$work/expected" "$work/out"
    run_piped --help
    cat >"$work/expected" <<'EOF'
Usage: quorbalinth [/M]
A code-breaking game: find the secret code of four digits in 15 turns.

  /M          draw every screen in one colour
  --help      show this help and exit
  --version   show the version and exit

Keys (letters in either case):
  title screen              Enter
  instructions question     Y or N; after Y the rules page waits for Enter
  command prompt            M make a guess, H a hint, S surrender and leave
  guess field               the digits, Backspace; Enter ends a short guess
  after a won or lost game  any key starts the next game

S at the command prompt is the one way out: it shows the code and ends the
game. Ctrl+C and Ctrl+Z are keys of the game and do not stop it; Ctrl+L
draws the screen again.

Needs a terminal of at least 80 columns by 24 rows. With standard input
redirected, every input byte is a key (Enter is a carriage return).
EOF
    expect_same "--help output" "$work/expected" "$work/out"
    awk 'length > 79 { print "line " NR " is " length " columns wide" }' "$work/out" >"$work/wide"
    [ -s "$work/wide" ] && fail "--help is too wide: $(cat "$work/wide")"

    run_in_pty --version
    grep -qx 'quorbalinth 1.10' "$work/pty.txt" || fail "--version on a terminal: wrong text"
    run_in_pty --help
    grep -qx 'Usage: quorbalinth \[/M\]' "$work/pty.txt" || fail "--help on a terminal: no usage"
}

# --- manual: the page lints clean, renders without warnings, and is indexed.

# lint_quiet NAME COMMAND...: the command must succeed and print nothing.
lint_quiet() {
    local name=$1
    shift
    if ! "$@" >"$work/lint" 2>&1 || [ -s "$work/lint" ]; then
        fail "$name reports:"
        cat "$work/lint" >&2
    fi
}

# The page as man shows it, on an 80-column terminal; warnings alone reach the caller.
render_manual() {
    MANWIDTH=80 man --warnings -l "$manual" >"$work/rendered"
}

check_manual() {
    need groff groff-base
    need man man-db
    need lexgrog man-db
    need mandoc mandoc
    lint_quiet "groff -ww" groff -man -ww -z "$manual"
    lint_quiet "mandoc -T lint" mandoc -T lint "$manual"
    lint_quiet "man --warnings" render_manual
    grep -q '^NAME$' "$work/rendered" || fail "man shows no NAME section"
    lexgrog "$manual" >"$work/whatis" 2>&1
    grep -q '"quorbalinth - .' "$work/whatis" || fail "lexgrog finds no NAME line: $(cat "$work/whatis")"
    local header
    header=$(sed -n 's/^\.TH QUORBALINTH 6 [0-9-]* "quorbalinth \([0-9.]*\)".*/\1/p' "$manual")
    [ "$header" = "$(version)" ] ||
        fail "the manual page is for version '$header', the game is $(version)"
}

# --- deb: cpack makes a package with the game, the manual page and the Debian files.

# make_package [BUILD_DIR OUTPUT_DIR]: packages the build (by default the tested
# one) into OUTPUT_DIR (by default $work/deb) and sets $package.
make_package() {
    local from=${1:-$build} into=${2:-$work/deb}
    need cpack cmake
    need dpkg-deb dpkg
    if ! cpack -G DEB --config "$from/CPackConfig.cmake" -B "$into" >"$work/log" 2>&1; then
        cat "$work/log" >&2
        fail "cpack -G DEB failed"
        exit 1
    fi
    package=$(find "$into" -maxdepth 1 -name '*.deb')
    [ "$(printf '%s\n' "$package" | wc -l)" -eq 1 ] || {
        fail "cpack made no single package: $package"
        exit 1
    }
}

check_contents() {
    dpkg-deb -c "$package" | awk '{ print $1, $2, $6 }' | grep -v '^d' | sort >"$work/files"
    cat >"$work/expected" <<'EOF'
-rw-r--r-- root/root ./usr/share/applications/org.example.quorbalinth.desktop
-rw-r--r-- root/root ./usr/share/doc/quorbalinth/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/quorbalinth/copyright
-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/org.example.quorbalinth.svg
-rw-r--r-- root/root ./usr/share/lintian/overrides/quorbalinth
-rw-r--r-- root/root ./usr/share/man/man6/quorbalinth.6.gz
-rw-r--r-- root/root ./usr/share/metainfo/org.example.quorbalinth.metainfo.xml
-rwxr-xr-x root/root ./usr/games/quorbalinth
-rwxr-xr-x root/root ./usr/libexec/quorbalinth/play-in-window
EOF
    expect_same "package files" "$work/expected" "$work/files"
    dpkg-deb -c "$package" | awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { print $6 }' >"$work/dirs"
    [ -s "$work/dirs" ] && fail "directories not 0755: $(cat "$work/dirs")"
}

# field NAME: one field of the package's control file.
field() {
    dpkg-deb -f "$package" "$1"
}

check_control() {
    local expected_version
    expected_version="$(version)-1"
    [ "$(field Package)" = quorbalinth ] || fail "Package is '$(field Package)'"
    [ "$(field Version)" = "$expected_version" ] || fail "Version is '$(field Version)'"
    [ "$(field Section)" = games ] || fail "Section is '$(field Section)'"
    [ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
        fail "Architecture is '$(field Architecture)'"
    [[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^@\>]+\>$ ]] ||
        fail "Maintainer is '$(field Maintainer)'"
    [ "$(field Description | wc -l)" -gt 1 ] || fail "the Description has no long part"
    # The package names alone, one a line, without their versions.
    field Depends | tr ',' '\n' | sed 's/^ *//; s/[ (].*//' >"$work/depends"
    for library in libc6 libstdc++6 libgcc-s1; do
        grep -qxF "$library" "$work/depends" || fail "Depends lacks $library: $(field Depends)"
    done
}

check_unpacked() {
    local root=$work/root
    dpkg-deb -x "$package" "$root"
    gzip -dc "$root/usr/share/man/man6/quorbalinth.6.gz" >"$work/manual"
    expect_same "packaged manual page" "$manual" "$work/manual"
    local top
    top=$(gzip -dc "$root/usr/share/doc/quorbalinth/changelog.Debian.gz" | head -n 1)
    [[ "$top" == "quorbalinth ($(field Version)) "* ]] ||
        fail "the changelog's last entry is not for $(field Version): $top"
    [ "$("$root/usr/games/quorbalinth" --version)" = "$("$binary" --version)" ] ||
        fail "the packaged game does not run"
    if command -v readelf >/dev/null && readelf -S "$root/usr/games/quorbalinth" |
        grep -q '\.symtab'; then
        fail "the packaged game is not stripped"
    fi
}

# apt-get only simulates here: the package's dependencies must be satisfiable.
check_installable() {
    command -v apt-get >/dev/null || return 0
    if ! apt-get install -s -q "$package" >"$work/apt" 2>&1 ||
        ! grep -q -e '^Inst quorbalinth ' -e 'quorbalinth is already' "$work/apt"; then
        fail "apt-get cannot install the package:"
        cat "$work/apt" >&2
    fi
}

check_deb() {
    make_package
    check_contents
    check_control
    check_unpacked
    check_installable
}

# --- remake: made as the README makes it, into build/deb, the package can be made again
# once that folder is removed.

check_remake() {
    local into=$build/deb
    rm -rf "$into"
    make_package "$build" "$into"
    rm -rf "$into"
    make_package "$build" "$into"
    rm -rf "$into"
}

# --- desktop: the menu entry, the AppStream metadata and the icon, installed and packaged.

# group_key FILE GROUP KEY: a key of the group [GROUP].
group_key() {
    sed -n '/^\['"$2"'\]$/,/^\[/ s/^'"$3"'=//p' "$1"
}

# entry_key FILE KEY: a key of the [Desktop Entry] group.
entry_key() {
    group_key "$1" "Desktop Entry" "$2"
}

# validate_entry FILE: desktop-file-validate passes it without a word.
validate_entry() {
    lint_quiet "desktop-file-validate $(basename "$1")" desktop-file-validate "$1"
    [ "$(entry_key "$1" Terminal)" = true ] || fail "the entry does not start a terminal"
    local categories
    categories=";$(entry_key "$1" Categories)"
    [[ $categories == *";Game;"* && $categories == *";LogicGame;"* ]] ||
        fail "the entry is not in Game and LogicGame: $categories"
}

# exec_words FILE GROUP: the words of the Exec of [GROUP], one a line, with their
# quoting undone. Once the value's backslashes are halved, an Exec quotes as the
# shell's double quotes do.
exec_words() {
    local exec
    exec=$(group_key "$1" "$2" Exec)
    exec=${exec//\\\\/\\}
    eval "set -- $exec"
    printf '%s\n' "$@"
}

# expect_execs FILE PROGRAM: the entry starts PROGRAM, and its monochrome action
# PROGRAM /M.
expect_execs() {
    exec_words "$1" "Desktop Entry" >"$work/exec"
    printf '%s\n' "$2" >"$work/expected"
    expect_same "the Exec of $1" "$work/expected" "$work/exec"
    exec_words "$1" "Desktop Action monochrome" >"$work/exec"
    printf '%s\n' "$2" /M >"$work/expected"
    expect_same "the monochrome action's Exec of $1" "$work/expected" "$work/exec"
}

check_desktop() {
    optional desktop-file-validate desktop-file-utils
    optional appstreamcli appstream
    local id=org.example.quorbalinth

    # Installed under a prefix with a space, the entry starts the game installed there.
    local prefix="$work/some prefix"
    if ! cmake --install "$build" --prefix "$prefix" >"$work/log" 2>&1; then
        cat "$work/log" >&2
        fail "cmake --install failed"
        return
    fi
    local entry=$prefix/share/applications/$id.desktop
    validate_entry "$entry"
    # The wrapper, which waits for nobody when its input is not a terminal.
    local wrapper=$prefix/libexec/quorbalinth/play-in-window
    expect_execs "$entry" "$wrapper"
    [ "$("$wrapper" --version </dev/null)" = "$("$binary" --version)" ] ||
        fail "the installed entry does not start the game"

    make_package
    local root=$work/root
    dpkg-deb -x "$package" "$root"
    entry=$root/usr/share/applications/$id.desktop
    validate_entry "$entry"
    wrapper=/usr/libexec/quorbalinth/play-in-window
    expect_execs "$entry" "$wrapper"
    [ -x "$root$wrapper" ] || fail "the package lacks the entry's $wrapper"
    { grep -qxF "game='/usr/games/quorbalinth'" "$root$wrapper" &&
        [ -x "$root/usr/games/quorbalinth" ]; } ||
        fail "the packaged wrapper does not start the packaged game"
    local icon
    icon=$root/usr/share/icons/hicolor/scalable/apps/$(entry_key "$entry" Icon).svg
    grep -q '<svg[ >]' "$icon" 2>/dev/null || fail "the package has no SVG icon at $icon"

    local metainfo=$root/usr/share/metainfo/$id.metainfo.xml
    if ! appstreamcli validate --no-net "$metainfo" >"$work/appstream" 2>&1; then
        fail "appstreamcli validate reports:"
        cat "$work/appstream" >&2
    fi
    grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
        fail "the metadata does not launch $id.desktop"
    grep -qF "<release version=\"$(version)\"" "$metainfo" ||
        fail "the metadata has no release $(version)"
}

# --- release: a release build of a clean copy of the sources, and its package.

release=$build/packaging-release
# Any fixed date: both builds of the reproducibility check take the same.
export SOURCE_DATE_EPOCH=1798035434

# copy_sources DIR: the sources as a clean clone has them, without build folders
# (uncommitted changes included).
copy_sources() {
    mkdir -p "$1"
    if command -v git >/dev/null && git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
        git -C "$source" ls-files -z --cached --others --exclude-standard |
            (cd "$source" && while IFS= read -r -d '' file; do
                [ -e "$file" ] && printf '%s\0' "$file"
            done) |
            tar -C "$source" --null -T - -cf - | tar -C "$1" -xf -
    else
        tar -C "$source" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$1" -xf -
    fi
}

# build_release DIR: copies the sources to DIR, builds them in DIR/build and
# packages them in DIR/deb; sets $package.
build_release() {
    local dir=$1
    rm -rf "$dir"
    copy_sources "$dir"
    if ! { cmake -S "$dir" -B "$dir/build" -G "${QUORBALINTH_GENERATOR:-Ninja}" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=c++ &&
        cmake --build "$dir/build"; } >"$work/log" 2>&1; then
        cat "$work/log" >&2
        fail "the release build in $dir failed"
        exit 1
    fi
    make_package "$dir/build" "$dir/deb"
}

# release_package: sets $package to the package that "release" made.
release_package() {
    package=$(find "$release/q/deb" -maxdepth 1 -name '*.deb' 2>/dev/null)
    if [ -z "$package" ]; then
        fail "there is no release package: packaging.release has not run"
        exit 1
    fi
}

check_release() {
    build_release "$release/q"
}

# --- hardening: the release game is hardened and names no build path.

check_hardening() {
    optional hardening-check devscripts
    need strings binutils
    release_package
    local built=$release/q/build/quorbalinth packaged=$work/root/usr/games/quorbalinth
    dpkg-deb -x "$package" "$work/root"
    local game
    for game in "$built" "$packaged"; do
        if ! hardening-check --nocfprotection "$game" \
            >"$work/hardening" 2>&1; then
            fail "hardening-check reports:"
            cat "$work/hardening" >&2
        fi
    done
    cat "$work/hardening"
    grep '"command"' "$release/q/build/compile_commands.json" >"$work/commands"
    grep -v -e '-D_FORTIFY_SOURCE=2' "$work/commands" >"$work/unfortified" &&
        fail "compiled without _FORTIFY_SOURCE: $(cat "$work/unfortified")"
    grep -v -e ' -O[1-3s] ' "$work/commands" >"$work/unoptimised" &&
        fail "compiled without optimisation: $(cat "$work/unoptimised")"

    # The built game still has its debug information; strings reads it whole.
    strings -a "$built" >"$work/strings"
    grep -F "$release" "$work/strings" >"$work/paths" &&
        fail "the game names its build folder: $(head -n 5 "$work/paths")"
    grep -E '(^|[^[:alnum:]._-])/[^[:space:]]*src/(frame|game|screens)/' "$work/strings" \
        >"$work/paths" && fail "the game names a source by its full path: $(head -n 5 "$work/paths")"
    # As the fatal error's note shows them.
    grep -qx 'src/screens/[a-z_]*\.cpp' "$work/strings" ||
        fail "the game names no source as src/..."
}

# --- reproducible: a second copy at a longer path makes the same package.

# build_id FILE
build_id() {
    readelf -n "$1" | sed -n 's/^ *Build ID: //p'
}

check_reproducible() {
    need readelf binutils
    release_package
    local first=$package
    local other=$release/quorbalinth-second-copy
    build_release "$other"
    local id_first id_other
    id_first=$(build_id "$release/q/build/quorbalinth")
    id_other=$(build_id "$other/build/quorbalinth")
    [ -n "$id_first" ] || fail "the game has no build id"
    [ "$id_first" = "$id_other" ] || fail "the build ids differ: $id_first and $id_other"
    if cmp "$first" "$package"; then
        rm -rf "$other"
    else
        fail "the two packages differ"
        diff <(dpkg-deb -c "$first") <(dpkg-deb -c "$package") >&2
        diff <(strings -a "$release/q/build/quorbalinth") \
            <(strings -a "$other/build/quorbalinth") | head -n 20 >&2
    fi
}

# --- lintian: no tag but those overridden, info tags included.

check_lintian() {
    optional lintian lintian
    release_package
    # Root gets a warning on standard error; the tags go to standard output.
    lintian -I --fail-on error,warning,info "$package" 2>/dev/null >"$work/tags"
    local status=$?
    cat "$work/tags"
    { [ $status -eq 0 ] && [ ! -s "$work/tags" ]; } || fail "lintian reports tags"
}

case $check in
install | options | manual | deb | remake | desktop | release | hardening | reproducible | lintian)
    "check_$check"
    ;;
*)
    echo "unknown check: $check" >&2
    exit 2
    ;;
esac
[ $failures -eq 0 ] || exit 1
echo "PASS: $check"
