#!/usr/bin/env bash
# The README's map of the units against the includes in src/: every unit is on the map,
# each includes only units the map lists before it (or beside it, on its row), and the
# game and the screens include nothing that reaches a descriptor, a signal or the
# terminal. Prints each breach and fails on any.
set -euo pipefail
cd "$1"

declare -A rank
row=0
while IFS= read -r line; do
    row=$((row + 1))
    folder=
    # shellcheck disable=SC2016 # the backticks are the README's, not the shell's
    for name in $(cut -d'|' -f2 <<<"$line" | grep -o '`[^`]*`' | tr -d '`'); do
        [[ $name == */* ]] && folder=${name%/*} || name=$folder/$name
        rank[$name]=$row
    done
done < <(sed -n '/^## Layout/,/^## [^L]/p' README.md | grep '^| `src/')

breaches=0
breach() {
    echo "$1" >&2
    breaches=$((breaches + 1))
}

for file in src/*/*.h src/*/*.cpp; do
    unit=${file%.*}
    own=${rank[$unit]:-}
    if [ -z "$own" ]; then
        breach "$unit: not on the README's map"
        continue
    fi
    while IFS= read -r included; do
        theirs=${rank[$included]:-0}
        if [ "$theirs" -eq 0 ] || [ "$theirs" -gt "$own" ]; then
            breach "$file: includes $included, which the map lists above it"
        fi
    done < <(sed -n 's/^#include "\(.*\)\.h"$/src\/\1/p' "$file")
    case $file in
    src/game/* | src/screens/*)
        if grep -nHE '^#include (<(unistd|termios|poll|fcntl|signal)\.h>|<csignal>|<sys/|"frame/(terminal|signals|renderer|key_decoder)\.h")' "$file"; then
            breach "$file: the game and the screens reach the terminal through the console alone"
        fi
        ;;
    esac
done
[ "$breaches" -eq 0 ]
