#!/usr/bin/env bash
# The dialog edition's worker and jobs under Wine, served to build/a2client over a pty
# (the job probe stands in for the dialog: a port, a worker, the dialog's handler):
#  - CPU of the Wine process tree (sblwin with its wine process and wineserver, from
#    /usr/bin/time) and wall time per put and per get over an unpaced pty;
#  - wall time of a put and a get paced at 115,200 bps, against the wire bound;
#  - CPU while a get waits 10 s for its header byte.
# Runs in its own Wine prefix (made on the first run), so the wineserver is the
# launcher's child and counted.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${SBL_BUILD_DIR:-$top/build}"
[ -x "$build/windows/job_probe.exe" ] || { echo "dialog edition not built; skipped"; exit 0; }
export SBL_WINEPREFIX="$build/wine/bench-prefix"
export SBLWIN_EXE="$build/windows/job_probe.exe"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c 143360 /dev/urandom > random.img

# The server under /usr/bin/time; the client's SIGTERM at the end goes to the launcher,
# which ends the program and its wineserver, so time sees the whole tree.
cat > timed-server <<SH
#!/bin/sh
/usr/bin/time -o $work/time.txt -f '%U %S %e' $build/sblwin serve 1 115200 > /dev/null &
timer=\$!
trap 'kill -TERM \$(pgrep -P \$timer)' TERM
wait \$timer
wait \$timer
SH
chmod +x timed-server

# CPU seconds of the Wine tree over one session running the given commands.
session() {
  "$build/a2client" --serve "$work/timed-server" \
    --terminal inherit --settle 300 --stats --log client.txt "$@" > /dev/null
  read -r user sys wall < <(tail -n 1 time.txt)
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')
}

session sleep 100  # makes the prefix on the first run
session sleep 100
base=$cpu
echo "baseline (start, one 100 ms sleep, end): $base s CPU"

rounds=5
args=()
for i in $(seq $rounds); do
  args+=(put random.img "R$i.DSK" sleep 100 get "R$i.DSK" "back$i.img" sleep 100)
done
session "${args[@]}"
for i in $(seq $rounds); do cmp -s random.img "back$i.img" || { echo "get $i differs" >&2; exit 1; }; done
awk -v c="$cpu" -v b="$base" -v n=$rounds 'BEGIN {
  printf "unpaced: %.0f ms CPU per transfer (%d puts and %d gets)\n", 1000 * (c - b) / (2 * n), n, n }'
grep '^stats' client.txt | awk '{ for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
  w[v["cmd"]] += v["wall_s"]; n[v["cmd"]]++ }
  END { for (c in w) printf "  %s: %.3f s wall on average\n", c, w[c] / n[c] }'

echo "paced at 115200 bps (wall against the wire bound):"
rm -f R1.DSK
"$build/a2client" --serve "$build/sblwin serve 1 115200" --terminal inherit --settle 300 \
  --pace 115200 --stats --log client.txt put random.img R1.DSK sleep 100 get R1.DSK back.img \
  > /dev/null
grep '^stats' client.txt | awk '{ for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
  printf "  %s: wall %.3f s, bound %.3f s, %+.2f%%\n", v["cmd"], v["wall_s"], v["bound_s"],
         100 * (v["wall_s"] / v["bound_s"] - 1) }'

# "R", "R1.DSK", 0: the job sends STATUS_OK and waits for the header byte.
session raw 52,52,31,2E,44,53,4B,00 sleep 10100
awk -v c="$cpu" -v b="$base" 'BEGIN {
  printf "waiting 10 s for the header byte: %.2f%% of a core\n", 100 * (c - b) / 10 }'
