#!/usr/bin/env bash
# CPU of the dialog edition's whole Wine tree (the launcher, its wineserver and SBL.EXE
# with its window on an Xvfb display of its own) per transfer over an unpaced pty:
# five puts and five gets of a random image, then of a mostly-zero one, less a session
# that only connects. The window is connected with Enter, as a user does.
#
#   bench/dialog_cpu.sh [rounds]     (default 5)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${SBL_BUILD_DIR:-$top/build}"
rounds="${1:-5}"
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "needs Xvfb and xdotool"; exit 0; }
[ -x "$build/sblwin" ] || { echo "needs build/sblwin"; exit 0; }
work=$(mktemp -d)
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
client=
trap 'kill $xvfb $client 2>/dev/null || true; rm -rf "$work"' EXIT
until [ -s "$work/display" ]; do sleep 0.05; done
export DISPLAY=":$(head -1 "$work/display")"
export SBL_WINEPREFIX="$build/wine/dialog-prefix"
cd "$work"
head -c 143360 /dev/urandom > random.img
# Mostly zero: one sector in sixteen random, the rest zeros (long runs on the wire).
python3 - <<'PY'
import os
data = bytearray(143360)
for s in range(0, 560, 16):
    data[s * 256:(s + 1) * 256] = os.urandom(256)
open("zero.img", "wb").write(data)
PY

# The launcher under /usr/bin/time; the client's SIGTERM at the end goes to it, which
# ends the program and its wineserver, so time sees the whole tree.
cat > timed-server <<SH
#!/bin/sh
/usr/bin/time -o $work/time.txt -f '%U %S %e' $build/sblwin 1 115200 > /dev/null 2>&1 &
timer=\$!
trap 'kill -TERM \$(pgrep -P \$timer)' TERM
wait \$timer
wait \$timer
SH
chmod +x timed-server

session() {  # CPU seconds of the Wine tree over one session running the given commands
  rm -f time.txt
  "$build/a2client" --serve "$work/timed-server" --terminal inherit --settle 300 --timeout 120 \
    --stats --log client.txt "$@" > /dev/null &
  client=$!
  until win=$(xdotool search --onlyvisible --name '^Sorbel' 2>/dev/null | head -1) && [ -n "$win" ]; do
    sleep 0.05
  done
  xdotool mousemove --window "$win" 20 10 sleep 0.2 key Return
  wait "$client"
  client=
  until [ -s time.txt ]; do sleep 0.05; done
  read -r user sys wall < <(tail -n 1 time.txt)
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')
}

session sleep 100
base=$cpu
echo "baseline (start, connect, one 100 ms sleep, end): $base s CPU"
for image in random zero; do
  args=()
  for i in $(seq "$rounds"); do
    args+=(put "$image.img" "$image$i.DSK" sleep 100 get "$image$i.DSK" "back$i.img" sleep 100)
  done
  session "${args[@]}"
  for i in $(seq "$rounds"); do cmp -s "$image.img" "back$i.img" || { echo "$image get $i differs" >&2; exit 1; }; done
  awk -v c="$cpu" -v b="$base" -v n="$rounds" -v what="$image" 'BEGIN {
    printf "%s image, unpaced: %.0f ms CPU per transfer (%d puts and %d gets)\n", what, 1000 * (c - b) / (2 * n), n, n }'
  grep '^stats' client.txt | awk '{ for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
    w[v["cmd"]] += v["wall_s"]; k[v["cmd"]]++ }
    END { for (c in w) printf "  %s: %.3f s wall on average\n", c, w[c] / k[c] }'
done
