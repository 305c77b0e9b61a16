#!/usr/bin/env bash
# make install's tree: installed into a scratch DESTDIR under another prefix, and the
# installed programs run from there, far from the build tree. Usage:
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

DESTDIR="$tmp/stage" cmake --install "$build" --prefix /opt/sorbel > "$tmp/install.log"
root="$tmp/stage/opt/sorbel"

# The console edition's help, run from a directory of its own with no ports.
mkdir "$tmp/elsewhere"
if out=$(cd "$tmp/elsewhere" && SBL_COM1= SBL_COM2= "$root/bin/sbl" --help < /dev/null); then
  grep -q "Syntax: SBL \[comport\] \[comspeed\]" <<< "$out" || fail "installed sbl --help: no syntax line"
  grep -q "COM1" <<< "$out" || fail "installed sbl --help: no ports"
  guide=$(realpath "$root/share/doc/sorbel/linux-guide.txt" 2>/dev/null || echo none)
  grep -qxF "  $guide" <<< "$out" || fail "installed sbl --help does not name $guide"
else
  fail "installed sbl --help exited with $?"
fi
"$root/bin/a2client" --help > "$tmp/a2client.txt" 2>&1 || true
grep -q loopback "$tmp/a2client.txt" || fail "installed a2client --help: $(head -3 "$tmp/a2client.txt")"

for doc in README.md architecture.md transfer-flow.md readme.txt linux-guide.txt; do
  [ -f "$root/share/doc/sorbel/$doc" ] || fail "share/doc/sorbel/$doc not installed"
done
# The help points to readme.txt: it lies beside SBL.COM, with DOS line ends.
[ -f "$root/share/sorbel/readme.txt" ] || fail "share/sorbel/readme.txt not installed"
[ -f "$build/dos/readme.txt" ] || fail "build/dos/readme.txt is missing"
grep -q $'SBL \\[comport\\] \\[comspeed\\]\r$' "$root/share/sorbel/readme.txt" \
  || fail "readme.txt: no DOS line ends, or no syntax line"

if [ -f "$build/dos/SBL.COM" ]; then
  cmp -s "$build/dos/SBL.COM" "$root/share/sorbel/SBL.COM" || fail "SBL.COM not installed"
fi

if [ -f "$build/windows/SBL.EXE" ]; then
  cmp -s "$build/windows/SBL.EXE" "$root/share/sorbel/SBL.EXE" || fail "SBL.EXE not installed"
  # The launcher must take the installed program and shims, not the build tree's.
  if where=$("$root/bin/sblwin" --where); then
    program=$(sed -n 's/^program: //p' <<< "$where")
    [ "$program" = "$root/share/sorbel/SBL.EXE" ] || fail "installed sblwin runs $program"
    for bits in 64 32; do
      file=$(sed -n "s/^shim ($bits-bit): //p" <<< "$where")
      [ -f "$file" ] || fail "installed sblwin preloads $file, which is missing"
      case "$(realpath "$file")" in "$root"/*) ;; *) fail "installed sblwin preloads $file";; esac
    done
  else
    fail "installed sblwin --where: $where"
  fi
fi

exit $failed
