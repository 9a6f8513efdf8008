#!/usr/bin/env bash
# layers_test.sh on small trees of its own: one that keeps its map passes, and each that
# breaks it fails, naming every breach. So a change that makes it unable to fail (its
# count of breaches kept in a subshell and lost there, say) fails here.
# Usage: layers_catches_test.sh LAYERS_TEST
set -uo pipefail
layers=$1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# tree NAME: a tree whose map lists src/frame/low, then src/frame/high, then src/game/play
# and rules beside it; each unit includes its own header and the units below it that it
# may.
tree() {
    local dir=$work/$1
    mkdir -p "$dir/src/frame" "$dir/src/game"
    cat >"$dir/README.md" <<'EOF'
# A tree

## Layout

| unit | what it holds |
|---|---|
| `src/frame/low` | the floor |
| `src/frame/high` | what stands on it |
| `src/game/play`, `rules` | the game |

## After the map
EOF
    local unit
    for unit in frame/low frame/high game/play game/rules; do
        printf '#pragma once\n' >"$dir/src/$unit.h"
        printf '#include "%s.h"\n' "$unit" >"$dir/src/$unit.cpp"
    done
    printf '#include "frame/low.h"\n' >>"$dir/src/frame/high.cpp"
    printf '#include "frame/high.h"\n#include <string>\n' >>"$dir/src/game/play.cpp"
    printf '#include "game/play.h"\n' >>"$dir/src/game/rules.cpp"
    echo "$dir"
}

# expect NAME DIR LINE...: layers_test.sh fails on DIR and prints each LINE, and no more.
expect() {
    local name=$1 dir=$2
    shift 2
    if "$layers" "$dir" >"$work/out" 2>&1; then
        fail "$name: passes"
    fi
    printf '%s\n' "$@" | sort >"$work/expected"
    sort "$work/out" >"$work/actual"
    if ! cmp -s "$work/expected" "$work/actual"; then
        fail "$name: prints another account of its breaches:"
        diff "$work/expected" "$work/actual" >&2
    fi
}

dir=$(tree keeps)
if ! "$layers" "$dir" >"$work/out" 2>&1 || [ -s "$work/out" ]; then
    fail "a tree that keeps its map does not pass cleanly: $(cat "$work/out")"
fi

dir=$(tree upward)
printf '#include "frame/high.h"\n' >>"$dir/src/frame/low.cpp"
expect "an include of a unit above" "$dir" \
    "src/frame/low.cpp: includes src/frame/high, which the map lists above it"

dir=$(tree stray)
printf '#include "frame/low.h"\n' >"$dir/src/frame/stray.cpp"
expect "a unit off the map" "$dir" "src/frame/stray: not on the README's map"

dir=$(tree terminal)
printf '#include <unistd.h>\n' >>"$dir/src/game/rules.cpp"
expect "the game at a descriptor" "$dir" \
    "src/game/rules.cpp:3:#include <unistd.h>" \
    "src/game/rules.cpp: the game and the screens reach the terminal through the console alone"

dir=$(tree several)
printf '#include "game/play.h"\n' >>"$dir/src/frame/high.h"
printf '#include "frame/nowhere.h"\n' >>"$dir/src/frame/low.cpp"
expect "two breaches in two files" "$dir" \
    "src/frame/high.h: includes src/game/play, which the map lists above it" \
    "src/frame/low.cpp: includes src/frame/nowhere, which the map lists above it"

[ $failures -eq 0 ] || exit 1
echo "PASS: layers_test.sh fails on every breach"
