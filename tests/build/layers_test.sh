#!/usr/bin/env bash
# The build's layer check (cmake/check-layers.cmake): each row is a file with one
# include line in an otherwise empty tree, and whether the check lets it through.
# The real tree must pass too. Usage: layers_test.sh SOURCE_DIR
set -euo pipefail
root=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0

check() { cmake -DSOURCE_DIR="$1" -P "$root/cmake/check-layers.cmake" > "$tmp/out" 2>&1; }

while IFS='|' read -r file line expect; do
  [ -z "$file" ] && continue
  tree=$(mktemp -d -p "$tmp")
  mkdir -p "$tree/$(dirname "$file")"
  printf '%s\n' "$line" > "$tree/$file"
  if check "$tree"; then got=pass; else got=refused; fi
  if [ "$got" != "$expect" ]; then
    echo "FAIL: $file with '$line': $got, expected $expect"
    sed 's/^/    /' "$tmp/out"
    failed=1
  elif [ "$got" = refused ] && ! grep -qF "$file" "$tmp/out"; then
    echo "FAIL: the refusal of $file does not name it:"
    sed 's/^/    /' "$tmp/out"
    failed=1
  fi
done <<'ROWS'
protocol/crc.h|#include "protocol/line_guard.h"|pass
protocol/crc.h|#include <cstdint>|pass
protocol/crc.h|#include "crc_table.h"|pass
protocol/crc.h|#include "platform/pc_contract.h"|refused
protocol/crc.h|#include "platform/pc/machine.h"|refused
protocol/crc.h|  #  include <windows/serial_port.h>|refused
protocol/sub/deep.cpp|#include "tests/support/pty.h"|refused
protocol/crc.cpp|#include "../dos/sbl.h"|refused
platform/com_device.h|#include "protocol/crc.h"|refused
platform/pc/machine.cpp|#include "platform/com_device.h"|pass
platform/pc/machine.cpp|#include "protocol/crc.h"|refused
platform/pc/machine.cpp|#include "dos/sbl.h"|refused
platform/pc/machine.cpp|#include "platform/dos/dos.h"|refused
platform/dos/dos.cpp|#include "platform/pc/machine.h"|refused
platform/dos/runtime/start.S|#include "dos/sbl.h"|refused
platform/dos/bios.cpp|#include "platform/pc_contract.h"|pass
platform/dos/bios.cpp|#include "platform/pc/parts.h"|refused
platform/pc/console/screen.cpp|#include "platform/pc_contract.h"|pass
platform/pc_contract.h|#include "platform/pc/parts.h"|pass
platform/pc_contract.h|#include "platform/dos/parts.h"|pass
platform/pc_contract.h|#include "platform/dos/inline_calls.h"|pass
platform/pc_contract.h|#include "platform/dos/dos.h"|refused
platform/pc_contract.h|#include "platform/pc/machine.h"|refused
platform/pc_contract.h|#include "dos/sbl.h"|refused
platform/mfc/wnd.cpp|#include "windows/transfer_dlg.h"|refused
platform/wine/sblwin.cpp|#include "platform/com_device.h"|pass
platform/wine/sblwin.cpp|#include "platform/pc/machine.h"|refused
dos/image.cpp|#include "platform/pc_contract.h"|pass
dos/image.cpp|#include "platform/pc/machine.h"|refused
dos/image.cpp|#include "platform/pc/parts.h"|refused
dos/image.cpp|#include "platform/dos/dos.h"|refused
dos/image.cpp|#include "windows/ring_buffer.h"|refused
dos/image.cpp|#include "tools/a2client/session.h"|refused
windows/transfer_dlg.cpp|#include "platform/mfc/dialog.h"|pass
windows/transfer_dlg.cpp|#include <windows.h>|pass
windows/transfer_dlg.cpp|#include "platform/pc/machine.h"|refused
windows/res/sbl.rc|#include "dos/screen.h"|refused
tools/a2client/main.cpp|#include "protocol/crc.h"|pass
tools/a2client/main.cpp|#include "dos/screen.h"|refused
tools/a2client/loopback.cpp|#include "platform/serial_latency.h"|pass
tools/a2client/loopback.cpp|#include "platform/pc/machine.h"|refused
platform/wine/low_latency.cpp|#include "platform/serial_latency.h"|pass
platform/serial_latency.h|#include "platform/pc/chips/host_line.h"|refused
tests/native/any_test.cpp|#include "dos/screen.h"|pass
bench/any_bench.cpp|#include "platform/pc/machine.h"|pass
ROWS

if ! check "$root"; then
  echo "FAIL: the source tree itself does not pass:"
  sed 's/^/    /' "$tmp/out"
  failed=1
fi
exit $failed
