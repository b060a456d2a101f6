#!/usr/bin/env bash
# Starts the program for real on a virtual X display in the current folder, waits for its
# main window, presses F12, answers the question with F10 (是) and expects the program to end.
# Run inside xvfb-run. Exit status 0 when all went as expected.
set -u
program="$1"
unset QT_QPA_PLATFORM
"$program" &
pid=$!
fail() { echo "smoke: $*" >&2; kill "$pid" 2>/dev/null; exit 1; }
find_window() { timeout 20 xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -1; }
main=$(find_window '翠岑訂貨管理系統 1.8') || true
[[ -n "$main" ]] || fail "main window not shown"
sleep 1
xdotool windowfocus --sync "$main" 2>/dev/null || true
xdotool key F12
box=$(find_window '^信息$') || true
[[ -n "$box" ]] || fail "F12 did not ask"
xdotool windowfocus --sync "$box" 2>/dev/null || true
xdotool key F10
for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "program still running after 是"
wait "$pid"
rc=$?
[[ $rc -eq 0 ]] || fail "program ended with $rc"
[[ -f Stockora.ovd ]] || fail "no database file in the data folder"
exit 0
