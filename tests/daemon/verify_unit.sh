#!/usr/bin/env bash
# Checks the node's systemd unit with systemd-analyze; skipped (77) without the tool. The copy
# under test starts an existing program in place of the installed node, which verify insists on.
set -euo pipefail
unit=$1
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed "s|^ExecStart=/usr/local/bin/vastrelond |ExecStart=$(command -v true) |" "$unit" >"$work/vastrelond.service"
grep -q "^ExecStart=$(command -v true) --no-console --data-dir=" "$work/vastrelond.service"
# verify reports unknown keys and bad values without failing: any line about the unit fails.
status=0
output=$(systemd-analyze verify --man=no "$work/vastrelond.service" 2>&1) || status=$?
if [ "$status" -ne 0 ] || printf '%s\n' "$output" | grep -qF "vastrelond.service"; then
  printf '%s\n' "$output"
  exit 1
fi
echo "unit verified"
