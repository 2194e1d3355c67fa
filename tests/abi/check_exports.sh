#!/usr/bin/env bash
# Compares the defined dynamic symbols of a library with an expected list.
set -euo pipefail
lib=$1
expected=$2
actual=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort)
if ! diff <(sort "$expected") <(echo "$actual"); then
    echo "the exports of $lib differ from $expected (< expected, > actual)"
    exit 1
fi
nm -D --defined-only "$lib" | awk '$2 != "T" { bad = 1; print "not a function: " $0 } END { exit bad }'
echo "exports match: $(wc -l < "$expected") functions"
