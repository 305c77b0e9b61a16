#!/usr/bin/env bash
# Whole transfers of build/sbl served to build/a2client over a pty:
#  - server CPU time (user+sys, from /usr/bin/time) and wall time of one put and one
#    get over an unpaced pty;
#  - wall time of a put and a get paced at 115,200 bps, against the bound the wire
#    allows (every byte both ways at 10 bits);
#  - server CPU while it sits at READY. for 10 s.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${SBL_BUILD_DIR:-$top/build}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c 143360 /dev/urandom > random.img

# Server CPU seconds of one session running the given commands.
server_cpu() {
  "$build/a2client" --serve "/usr/bin/time -o $work/time.txt -f '%U %S %e' $build/sbl 1 115200" \
    --stats "$@" > /dev/null 2> client.txt
  read -r user sys wall < time.txt
  grep '^stats' client.txt | sed 's/^/  /' || true
  awk -v u="$user" -v s="$sys" -v w="$wall" 'BEGIN { printf "  server: %.3f s CPU (user+sys) over %.2f s\n", u + s, w }'
}

echo "baseline (start, settle, quit; no transfer):"
server_cpu
echo "unpaced put:"
server_cpu put random.img R.DSK
echo "unpaced get:"
server_cpu get R.DSK back.img
cmp -s random.img back.img || { echo "get returned different bytes" >&2; exit 1; }

echo "paced at 115200 bps (wall against the wire bound):"
rm -f R.DSK
"$build/a2client" --serve "$build/sbl 1 115200" --pace 115200 --stats \
  put random.img R.DSK get R.DSK back.img 2>&1 | grep '^stats' |
  awk '{ for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
         printf "  %s: wall %.3f s, bound %.3f s, %+.2f%%\n", v["cmd"], v["wall_s"], v["bound_s"],
                100 * (v["wall_s"] / v["bound_s"] - 1) }'

echo "idle at READY. for 10 s:"
server_cpu sleep 10000
