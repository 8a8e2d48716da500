#!/usr/bin/env bash
# Sets up, builds and plays a title: the disc root given, or a generated demo
# disc. Without a display the demo plays under Xvfb with SDL's disk audio
# driver for a while, and a screenshot of the window is saved.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build kinoro kinoro-demo-disc >/dev/null

disc=${1:-}
if [ -z "$disc" ]; then
    disc=build/demo-disc
    if [ ! -f "$disc/BDMV/PLAYLIST/00000.mpls" ]; then
        echo "play: making the demo disc in $disc (once)" >&2
        build/tests/kinoro-demo-disc "$disc"
    fi
fi

if [ -n "${DISPLAY:-}" ]; then
    exec build/kinoro "$disc"
fi

# Headless: a virtual display and sound written to a file.
seconds=${KINORO_DEMO_SECONDS:-25}
shot=$PWD/build/demo-screenshot.png
sound=$PWD/build/demo-sound.raw
numfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1200x675x24 -nolisten tcp 3>"$numfile" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true; rm -f "$numfile"' EXIT
for _ in $(seq 100); do [ -s "$numfile" ] && break; sleep 0.1; done
display=$(tr -d '\n' <"$numfile")
[ -n "$display" ] || { echo "ERROR: Xvfb did not start" >&2; exit 1; }
echo "play: no display; playing $disc for ${seconds}s on Xvfb :$display, sound to $sound" >&2
( sleep "$seconds"; xwd -root -silent -display ":$display" | convert xwd:- -crop 1200x675+0+0 +repage "$shot" ) &
shooter=$!
DISPLAY=":$display" SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$sound" \
    timeout "$((seconds + 2))" build/kinoro "$disc" </dev/null || true
wait "$shooter" || true
echo "play: screenshot of the window: $shot" >&2
