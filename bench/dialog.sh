#!/usr/bin/env bash
# The dialog edition's window under Wine, on an Xvfb display of its own with COM1 on a
# pty held by the substitute client: the time from start to a visible window (Wine's
# start included), and the processor the whole Wine process tree uses while connected
# and idle for 10 s, the dialog's time for a whole transfer's 560 progress notices
# while connected, and a put and a get paced at 115,200 bps through the whole program
# against the wire bound.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "needs Xvfb and xdotool"; exit 0; }
[ -x "$top/build/sblwin" ] || { echo "needs build/sblwin"; exit 0; }
work=$(mktemp -d)
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb $client 2>/dev/null || true; rm -rf "$work"' EXIT
client=
until [ -s "$work/display" ]; do sleep 0.05; done
export DISPLAY=":$(head -1 "$work/display")"
export SBL_WINEPREFIX="$top/build/wine/dialog-prefix"

# The client holds COM1's pty and idles once the program has opened it.
start=$(date +%s.%N)
"$top/build/a2client" --serve "$top/build/sblwin 1 115200" --terminal pty --timeout 0 \
  sleep 14000 > "$work/client.log" 2>&1 &
client=$!
until win=$(xdotool search --onlyvisible --name '^Sorbel' 2>/dev/null | head -1) && [ -n "$win" ]; do
  sleep 0.02
done
shown=$(date +%s.%N)
echo "start to visible window: $(echo "$shown - $start" | bc | cut -c1-5) s"
xdotool mousemove --window "$win" 20 10 sleep 0.2 key Return
sleep 1

tree() {  # the launcher's process tree: Wine's processes and SBL.EXE (not the client)
  pstree -p -T "$client" | grep -o '([0-9]*)' | tr -d '()' | tail -n +2
}
per() {
  local p
  for p in $(tree); do [ -r /proc/$p/stat ] && awk '{print $1, $2, $14 + $15}' /proc/$p/stat; done
}
ticks() {  # utime + stime of that tree
  local total=0 p
  for p in $(tree); do
    [ -r /proc/$p/stat ] || continue
    total=$((total + $(awk '{print $14 + $15}' /proc/$p/stat)))
  done
  echo $total
}
grep -q "sleep" "$work/client.log" 2>/dev/null || true
a=$(ticks); per_a=$(per); sleep 10; b=$(ticks); per_b=$(per)
[ -n "${SBL_BENCH_VERBOSE:-}" ] && diff <(echo "$per_a") <(echo "$per_b") || true
hz=$(getconf CLK_TCK)
echo "connected and idle for 10 s: $(echo "scale=2; ($b - $a) * 100 / $hz / 10" | bc)% of a core (Wine process tree)"

# The probe joins the program's wineserver; it must map COM1 to the same pty.
launcher=$(pgrep -P "$client" | head -1)
com1=$(tr '\0' '\n' < "/proc/$launcher/environ" | sed -n 's/^SBL_COM1=//p')
for i in 1 2 3; do
  echo flood | SBL_COM1="$com1" SBLWIN_EXE="$top/build/windows/dialog_probe.exe" "$top/build/sblwin" 2>/dev/null |
    awk '/^flood/ { printf "560 progress notices handled, connected: %d ms (%.2f ms each)\n", $2, $2 / 560 }'
done

kill "$client" 2>/dev/null; wait "$client" 2>/dev/null || true
echo "paced at 115200 bps through the window (wall against the wire bound):"
head -c 143360 /dev/urandom > "$work/random.img"
cd "$work"
"$top/build/a2client" --serve "$top/build/sblwin 1 115200" --terminal inherit --settle 300 \
  --pace 115200 --stats --log client.txt put random.img R.DSK sleep 100 get R.DSK back.img \
  > /dev/null 2>&1 &
client=$!
until win=$(xdotool search --onlyvisible --name '^Sorbel' 2>/dev/null | head -1) && [ -n "$win" ]; do
  sleep 0.05
done
xdotool mousemove --window "$win" 20 10 sleep 0.2 key Return
wait "$client" || true
cmp -s random.img back.img || echo "  the image that came back differs!"
grep '^stats' client.txt | awk '{ for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
  printf "  %s: wall %.3f s, bound %.3f s, %+.2f%%\n", v["cmd"], v["wall_s"], v["bound_s"],
         100 * (v["wall_s"] / v["bound_s"] - 1) }'
