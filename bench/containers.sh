#!/usr/bin/env bash
# Every container through build/sbl served to build/a2client over a pty: the server's
# CPU time (user+sys, /usr/bin/time) for one unpaced put and one unpaced get of a random
# disk, and the wall time of a put and a get paced at 115,200 bps against the wire's
# bound. A .nib or .woz get decodes the file whole before its answer and again a part at
# a time; its wall time should match the .dsk's.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${SBL_BUILD_DIR:-$top/build}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c 143360 /dev/urandom > random.img

# Server CPU seconds of one session running the given commands.
server_cpu() {
  "$build/a2client" --serve "/usr/bin/time -o $work/time.txt -f '%U %S' $build/sbl 1 115200" \
    "$@" > /dev/null 2>&1
  read -r user sys < time.txt
  awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }'
}

base=$(server_cpu)
printf '  baseline session (start, settle, quit): %s s CPU\n' "$base"
printf '  %-5s %-22s %-22s %s\n' "" "unpaced put CPU" "unpaced get CPU" "paced 115200: wall against bound"
# CONTAINERS="DSK" measures one (a build from before the containers knows only .dsk).
for ext in ${CONTAINERS:-DSK PO 2MG NIB WOZ}; do
  put=$(server_cpu put random.img "U.$ext")
  get=$(server_cpu get "U.$ext" back.img)
  cmp -s random.img back.img || { echo "$ext: get returned different bytes" >&2; exit 1; }
  paced=$("$build/a2client" --serve "$build/sbl 1 115200" --pace 115200 --stats \
    put random.img "P.$ext" get "P.$ext" back.img 2>&1 | grep '^stats' |
    awk '{ for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
           printf "%s %.3f/%.3f s (%+.2f%%)  ", v["cmd"], v["wall_s"], v["bound_s"],
                  100 * (v["wall_s"] / v["bound_s"] - 1) }')
  cmp -s random.img back.img || { echo "$ext: paced get returned different bytes" >&2; exit 1; }
  printf '  %-5s %-22s %-22s %s\n' ".$ext" "$put s" "$get s" "$paced"
  rm -f "U.$ext" "P.$ext" back.img
done
