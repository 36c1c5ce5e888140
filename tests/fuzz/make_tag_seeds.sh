#!/bin/bash
# Makes the tag reader's fuzz seeds: the library tests' audio files (made by their script $1 in
# their folder $2, if not made yet) of at most 24 KiB, which cover every format, copied into $3.
set -euo pipefail
fixtures_script=$1 fixtures=$2 out=$3
"$fixtures_script" "$fixtures"
mkdir -p "$out"
find "$fixtures" -maxdepth 1 -type f ! -name '.*' -size -25k -exec cp -p {} "$out/" \;
