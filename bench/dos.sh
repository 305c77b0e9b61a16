#!/usr/bin/env bash
# SBL.COM: its size and memory, and a whole get and put in DOSBox at 115,200 bps against
# the wire bound (every byte both ways at 10 bits), measured by the client.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${SBL_BUILD_DIR:-$top/build}"
com="$build/dos/SBL.COM"
[ -f "$com" ] || { echo "  no $com: skipped"; exit 0; }
map="$com.map"
sym() { printf '%d' "$(awk -v s="$1" '$2 == s { print $1 }' "$map")"; }
image=$(stat -c %s "$com")
bss_start=$(sym __bss_start); bss_end=$(sym __bss_end)
heap_start=$(sym __heap_start); heap_end=$(sym __heap_end)
printf '  SBL.COM: %d bytes (code, constants and data, loaded at 0x100 after the PSP)\n' "$image"
printf '  zeroed data: %d bytes (ring 5000, CRC table 512, interrupt and Ctrl-C stacks 1536)\n' \
  $((bss_end - bss_start))
printf '  heap: %d bytes from 0x%04X (track buffer 4096 + path 256 at most, with headers;\n        the part, 28672, lies past the segment)\n' \
  $((heap_end - heap_start)) "$heap_start"
printf '  stack: %d bytes at the top of the 64 KiB segment\n' $((65536 - heap_end))
command -v dosbox > /dev/null || { echo "  no dosbox: transfers skipped"; exit 0; }
command -v Xvfb > /dev/null || { echo "  no Xvfb: transfers skipped"; exit 0; }

work=$(mktemp -d)
cleanup() { kill "${dosbox:-}" "${xvfb:-}" 2> /dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
mkdir "$work/pc" "$work/d"
cp "$com" "$work/d/"
head -c 143360 /dev/urandom > "$work/random.img"
cp "$work/random.img" "$work/pc/R.DSK"
port=$((20000 + RANDOM % 20000))
while (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null; do port=$((port + 1)); done
sed -e "s|@CYCLES@|max|" -e "s|@PORT@|$port|" -e "s|@SERVED@|$work/pc|" \
    -e "s|@PROGRAM@|$work/d|" -e "s|@RUN@|D:\\\\SBL.COM 1 115200|" \
    "$top/platform/dos/dosbox.conf.in" > "$work/dosbox.conf"
exec 4< <(Xvfb -displayfd 1 -screen 0 800x600x24 -nolisten tcp 2> /dev/null)
read -r display <&4
xvfb=$(pgrep -n Xvfb)
DISPLAY=":$display" SDL_AUDIODRIVER=dummy dosbox -conf "$work/dosbox.conf" -noconsole \
  > /dev/null 2>&1 &
dosbox=$!
cd "$work"
# DOSBox paces what SBL sends; what the client sends it takes in as fast as it comes, so
# the client paces its own bytes for the put, as a real line would.
{
  "$build/a2client" --tcp "127.0.0.1:$port" --settle 500 --stats get R.DSK back.img
  "$build/a2client" --tcp "127.0.0.1:$port" --pace 115200 --stats put random.img P.DSK
} 2>&1 | grep '^stats' |
  awk '{ for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
         printf "  %s: wall %.3f s, bound %.3f s, %+.2f%%\n", v["cmd"], v["wall_s"], v["bound_s"],
                100 * (v["wall_s"] / v["bound_s"] - 1) }'
cmp -s random.img back.img || { echo "get returned different bytes" >&2; exit 1; }
