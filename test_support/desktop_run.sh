#!/usr/bin/env bash
# Runs a test program on a desktop as a person has one: a virtual screen of its own (Xvfb, 1280 x 800, the
# smallest screen the windows must fit) with a window manager (openbox) that frames, places, minimises and
# focuses windows. The program runs on Qt's X11 platform once the window manager has started; its exit code
# is the script's.
#
#   desktop_run.sh PROGRAM [ARGS...]
set -euo pipefail
program=${1:?usage: desktop_run.sh PROGRAM [ARGS...]}
shift
for tool in Xvfb openbox; do
  command -v "$tool" >/dev/null || { echo "desktop_run: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ombrel-desktop-XXXXXX")
xvfb="" wm=""
cleanup() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number once it accepts clients, so that tests running in
# parallel each get their own screen.
exec 3<> "$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || { cat "$work/xvfb.log" >&2; echo "desktop_run: Xvfb ended" >&2; exit 1; }
  sleep 0.1
done
display=$(head -1 "$work/display" | tr -d '[:space:]')
[ -n "$display" ] || { echo "desktop_run: Xvfb gave no display within 10 s" >&2; exit 1; }
export DISPLAY=":$display"

# openbox runs its start-up command once it manages the screen: the test starts after that, not after a pause.
HOME=$work XDG_CONFIG_HOME=$work/config openbox --sm-disable --startup "touch $work/wm-ready" \
  >"$work/openbox.log" 2>&1 &
wm=$!
for _ in $(seq 100); do
  [ -e "$work/wm-ready" ] && break
  kill -0 "$wm" 2>/dev/null || { cat "$work/openbox.log" >&2; echo "desktop_run: openbox ended" >&2; exit 1; }
  sleep 0.1
done
[ -e "$work/wm-ready" ] || { echo "desktop_run: openbox did not start within 10 s" >&2; exit 1; }

export QT_QPA_PLATFORM=xcb
"$program" "$@"
