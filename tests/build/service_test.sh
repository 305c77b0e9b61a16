#!/usr/bin/env bash
# The systemd unit template that make install puts in PREFIX/lib/systemd/system: it
# passes systemd-analyze verify for an instance, without a word of warning, and the
# command it runs, with systemd's $$ and the instance's device filled in, serves a2client
# from the folder and logs where the environment says. Usage:
#   service_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

DESTDIR="$tmp/stage" cmake --install "$build" --prefix /opt/sorbel > "$tmp/install.log"
units="$tmp/stage/opt/sorbel/lib/systemd/system"
unit="$units/sorbel@.service"
[ -f "$unit" ] || { echo "FAIL: sorbel@.service not installed"; exit 1; }

# Offline: no running systemd is needed for verify; --man=no leaves the man pages alone.
if ! out=$(systemd-analyze verify --man=no "$units/sorbel@ttyUSB0.service" 2>&1); then
  fail "systemd-analyze verify: $out"
elif [ -n "$out" ]; then
  fail "systemd-analyze verify warns: $out"
fi
for want in 'User=sorbel' 'SupplementaryGroups=dialout' 'Restart=on-failure' \
            'EnvironmentFile=-/etc/default/sorbel'; do
  grep -qx "$want" "$unit" || fail "the unit has no $want"
done

exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
grep -q "/opt/sorbel/bin/sbl --headless" <<< "$exec_start" || fail "ExecStart: $exec_start"
[ -x "$tmp/stage/opt/sorbel/bin/sbl" ] || fail "the unit's sbl is not installed"

# The command as systemd runs it: $$ is $, the device the instance's. The installed sbl
# stands at its place in the build tree here.
command=${exec_start//\$\$/\$}
command=${command//\/opt\/sorbel\/bin\/sbl/$build/sbl}
command=${command//\/dev\/%I/\"\$SBL_COM1\"}
mkdir "$tmp/served" "$tmp/logs" "$tmp/apple"
head -c 143360 /dev/urandom > "$tmp/served/GAME.DSK"
if ! (cd "$tmp/apple" && SORBEL_FOLDER="$tmp/served" SORBEL_SPEED=115200 \
        SORBEL_LOG="$tmp/logs/transfers.log" "$build/a2client" --serve "$command" \
        --terminal inherit dir get GAME.DSK got.dsk dir > "$tmp/journal.txt" 2>&1); then
  fail "serving through the unit's command: $(cat "$tmp/journal.txt")"
fi
cmp -s "$tmp/served/GAME.DSK" "$tmp/apple/got.dsk" || fail "the get through the unit's command"
grep -q ' File GAME.DSK sent successfully' "$tmp/journal.txt" || fail "journal: $(cat "$tmp/journal.txt")"
grep -q ' Goodbye!$' "$tmp/journal.txt" || fail "SIGTERM did not end it as Q: $(cat "$tmp/journal.txt")"
# The client's SIGTERM comes once its last listing is in: the get had ended by then.
digest=$(sha256sum "$tmp/served/GAME.DSK" | cut -d' ' -f1)
[ "$(grep -c "	get	GAME.DSK	dsk	successfully	.*	$digest\$" "$tmp/logs/transfers.log")" -eq 1 ] ||
  fail "log: $(cat "$tmp/logs/transfers.log")"

exit $failed
