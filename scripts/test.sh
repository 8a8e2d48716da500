#!/usr/bin/env bash
# Sets up, builds into build/ and runs every test: the suite, the suite again
# under AddressSanitizer and UndefinedBehaviorSanitizer, the playback and
# title-chaining tests under ThreadSanitizer, and a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

step() { printf '\n== %s\n' "$*"; }

step "build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build
ctest --test-dir build --output-on-failure -j "$jobs"

step "AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKINORO_SANITIZE=address,undefined -DKINORO_BENCHMARKS=OFF >/dev/null
ninja -C build-asan
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0 ctest --test-dir build-asan --output-on-failure -j "$jobs"

step "ThreadSanitizer: playback"
# The timing-bound picture checks are left to the other builds: here the
# player runs its threads through playing, requests and the sound device.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKINORO_SANITIZE=thread -DKINORO_BENCHMARKS=OFF >/dev/null
ninja -C build-tsan kinoro playback_test sound_test decode_test window_test sequence_test disc_test navigation_test \
    window_fit_test subtitle_clock_test join_test menu_play_test presentation_test quit_test session_test \
    session_menu_test
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=1 exitcode=66"
build-tsan/tests/playback_test --gtest_filter='*RequestsWhilePlaying*:Playback.SharedDisc*'
build-tsan/tests/sound_test
build-tsan/tests/decode_test
build-tsan/tests/window_test
build-tsan/tests/sequence_test --gtest_filter='Sequence.Whole*'
# The sound callback and the clock across a join of two clocks.
build-tsan/tests/join_test --gtest_filter='*one_second'
# Image reads and decryption on the reader and the console's seeks at once.
build-tsan/tests/disc_test --gtest_filter='DiscImage.*:EncryptedDisc.Plays*'
# The end of a playlist runs the title's machine on the walker, which opens
# the next playlist with the console's commands held off; the title command
# and the menus post where to go from the console's and the clock's threads.
build-tsan/tests/navigation_test --gtest_filter='*Chained*:*PlayByTitle*'
build-tsan/tests/session_test --gtest_filter='Session.StatusRegisters*:Session/InfiniteStill.*/Command'
build-tsan/tests/session_menu_test --gtest_filter='SessionMenu.TopMenuAndResume'
# The window thread resizing and the console's display next to the clock.
build-tsan/tests/window_fit_test --gtest_filter='WindowFit.Resized*:OnScreenDisplay.*:SoundLevel.Volume*'
build-tsan/tests/subtitle_clock_test --gtest_filter='SubtitleClock.Seeks*'
# The walker's menu, the clock's drawing and the console's commands on one
# menu and the title's machine; the button sounds on the device's callback;
# a still's pause from the menu. Keys sent to the window through the X
# server are left to the other builds: under this one's slowdown the
# pointer's and keys' timing checks are not what this build is for.
build-tsan/tests/menu_play_test --gtest_filter='MenuDisc.*:MenuStill.*:-MenuDisc.DrivenInTheWindow'
# The tone mapper's band workers beside the walker, and their end at exit.
build-tsan/tests/presentation_test --gtest_filter='*Hdr*:ToneMap.*'
# A quit in every state winds the threads down and joins them.
build-tsan/tests/quit_test
unset TSAN_OPTIONS

if [ -x scripts/fuzz.sh ]; then
    step "fuzz targets"
    scripts/fuzz.sh "${KINORO_FUZZ_SECONDS:-20}"
fi
