#!/usr/bin/env bash
# Prints the clang C++ compiler the native checks use: clang++ as installed,
# or under its versioned name only (Debian's clang++-14), the newest; prints
# nothing where there is none.
command -v clang++ || compgen -c clang++- | grep -E '^clang\+\+-[0-9]+$' | sort -t- -k2 -n | tail -1 || true
