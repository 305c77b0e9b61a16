#!/usr/bin/env bash
# Every program of the build carries the version the top-level build gives (project
# VERSION and SBL_RELEASE_DATE, through cmake/version.cmake): the console edition's help
# and its title in SBL.COM, the launcher's --version, SBL.EXE's version resource and
# About box, the DOS guide's heading. Usage:
#   version_test.sh BUILD_DIR MAJOR.MINOR.BUILD DATE WITH_WINDOWS WITH_DOS
set -euo pipefail
build=$1
IFS=. read -r major minor number <<< "$2"
date=$3
with_windows=$4
with_dos=$5
failed=0
fail() { echo "FAIL: $*"; failed=1; }
short="$major.$minor"
long="$major.$minor ($number)"
commas="$major, $minor, $number, 0"
help_line="Sorbel $short -- $date"

out=$(SBL_COM1= SBL_COM2= "$build/sbl" --help < /dev/null) || fail "sbl --help exited with $?"
grep -qxF "$help_line" <<< "$out" || fail "sbl --help has no line '$help_line'"

head -1 "$build/dos/readme.txt" | grep -q "^SORBEL $short -- " ||
  fail "readme.txt begins '$(head -1 "$build/dos/readme.txt")', not SORBEL $short"

if [ "$with_dos" = ON ]; then
  # A flat image: its texts stand in it as they are.
  for text in "$help_line" "Sorbel $short"; do
    grep -qaF "$text" "$build/dos/SBL.COM" || fail "SBL.COM holds no '$text'"
  done
fi

if [ "$with_windows" = ON ]; then
  out=$("$build/sblwin" --version) || fail "sblwin --version exited with $?"
  grep -qF "version $long" <<< "$out" || fail "sblwin --version says '$out', not $long"
  # The resources as windres reads them back out of the executable.
  rc=$(i686-w64-mingw32-windres -i "$build/windows/SBL.EXE" -O rc | sed 's/^ *//') ||
    fail "windres cannot read SBL.EXE's resources"
  for line in "FILEVERSION $commas" "PRODUCTVERSION $commas" \
              "VALUE \"FileVersion\", \"$commas\"" "VALUE \"ProductVersion\", \"$commas\""; do
    grep -qxF "$line" <<< "$rc" || fail "SBL.EXE's version resource has no '$line'"
  done
  grep -qF "CONTROL \"Sorbel    version $long\"" <<< "$rc" ||
    fail "SBL.EXE's About box does not say 'Sorbel    version $long'"
fi
exit $failed
