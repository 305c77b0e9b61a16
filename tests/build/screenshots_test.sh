#!/usr/bin/env bash
# The README's pictures are there and show today's window: made by scripts/screenshots
# from the main window's template as it stands (its fingerprint is in docs/screenshots.stamp).
# Usage: screenshots_test.sh SOURCE_DIR
set -euo pipefail
top=$1
failed=0
for png in console-put.png dialog-after-get.png; do
  if [ "$(head -c 8 "$top/docs/$png" 2>/dev/null | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ]; then
    echo "FAIL: docs/$png is missing or not a PNG; run scripts/screenshots after make test"
    failed=1
  fi
done
want=$(awk '/^IDD_TRANSFER_DIALOG DIALOGEX/ { p = 1 } p { print } p && /^END/ { exit }' \
  "$top/windows/res/sbl.rc" | sha256sum | cut -d' ' -f1)
have=$(cut -d' ' -f1 "$top/docs/screenshots.stamp" 2>/dev/null || true)
if [ "$want" != "$have" ]; then
  echo "FAIL: the dialog's window template changed since docs/dialog-after-get.png was made;"
  echo "      run scripts/screenshots after make test"
  failed=1
fi
exit $failed
