#!/usr/bin/env bash
# The main window under a real X server with a window manager (openbox): it
# opens where it was closed, start after start, instead of creeping upwards by
# the title bar's height. Usage: placement.sh VELDRUN_EXECUTABLE
set -euo pipefail
exe=$1
for tool in Xvfb openbox xdotool wmctrl; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool not installed"; exit 77; }
done
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A free display number.
d=90
while [ -e "/tmp/.X11-unix/X$d" ] || [ -e "/tmp/.X$d-lock" ]; do d=$((d + 1)); done
Xvfb ":$d" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$d"
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 0.5

export VELDRUN_HOME=$work XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

# Starts the program, prints the client area's top-left corner, closes the
# window as a user would and waits until the program has ended.
start_and_close() {
  "$exe" >/dev/null 2>&1 &
  local pid=$!
  local win=""
  # Generous: the suite may run beside tests that keep every core busy.
  for _ in $(seq 300); do
    win=$(xdotool search --onlyvisible --name '^Veldrun 2\.0\.2' 2>/dev/null | head -n 1) && [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || { echo "window did not appear" >&2; kill "$pid"; return 1; }
  sleep 0.5
  xdotool getwindowgeometry --shell "$win" | grep -E '^(X|Y)=' | tr '\n' ' '
  echo
  wmctrl -c 'Veldrun 2.0.2'
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then echo "program did not end" >&2; kill "$pid"; return 1; fi
}

first=$(start_and_close)
echo "start 1: $first"
for n in 2 3 4; do
  now=$(start_and_close)
  echo "start $n: $now"
  [ "$now" = "$first" ] || { echo "FAIL: the window moved from ($first) to ($now)"; exit 1; }
done
echo "placement kept over 4 starts"
