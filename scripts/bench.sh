#!/usr/bin/env bash
# Builds the benchmarks into build-bench/, makes their media there (once) and
# prints one line per figure: kinoro beside FFmpeg / ffplay, measured in the
# same run. Needs ffmpeg, ffplay, Xvfb, taskset and about 4 GB of disk.
#   scripts/bench.sh            everything
#   BENCH_SKIP_PLAY=1 ...       without the whole-process runs (no display)
set -euo pipefail
cd "$(dirname "$0")/.."
B=build-bench
M=$B/bench-media
cmake -S . -B $B -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C $B kinoro kinoro-bench-demux kinoro-bench-seek kinoro-bench-media kinoro-bench-play kinoro-bench-subtitles >/dev/null

# Media: a 60 s 1080p title at 30 Mbit/s, and copies of its clip repeated with
# rising time stamps to 10 MB, 100 MB, 1 GB and 2 GB.
mkdir -p $M/scratch
if [ ! -f $M/title60/BDMV/STREAM/00000.m2ts ]; then
    KINORO_MEDIA_CACHE=$PWD/$M/cache $B/bench/kinoro-bench-media title $M/title60 60 >/dev/null
fi
CLIP=$M/title60/BDMV/STREAM/00000.m2ts
for mb in 10 100 1000 2000; do
    out=$M/seek$mb/BDMV/STREAM/00000.m2ts
    if [ ! -f $out ]; then
        mkdir -p $(dirname $out)
        bytes=$((mb * 1000000))
        [ $mb = 1000 ] && bytes=1073741824
        $B/bench/kinoro-bench-media repeat $CLIP $out $bytes
    fi
done
BIG=$M/seek1000/BDMV/STREAM/00000.m2ts
cat $BIG > /dev/null  # into the page cache

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
field() { jq -r "$2" "$1"; }

# 1. Demultiplexing.
$B/bench/kinoro-bench-demux --benchmark_min_time=1 --benchmark_format=json $BIG > $M/demux.json 2>/dev/null
bps() { field $M/demux.json ".benchmarks[] | select(.name == \"$1\") | .bytes_per_second"; }
km=$(bps demux/kinoro/memory); fm=$(bps demux/ffmpeg/memory)
kf=$(bps demux/kinoro/file); pf=$(bps demux/plain/file)
gb() { awk -v v="$1" 'BEGIN { printf "%.2f", v / 1e9 }'; }
echo "demux in memory:        kinoro $(gb $km) GB/s, FFmpeg $(gb $fm) GB/s: ratio $(ratio $km $fm)x (goal >= 20)"
echo "read + demux from file: kinoro $(gb $kf) GB/s, plain read $(gb $pf) GB/s: ratio $(ratio $kf $pf) (goal >= 0.5)"

# 2. Seek.
$B/bench/kinoro-bench-seek --benchmark_format=json $M/seek10 $M/seek100 $M/seek1000 $M/seek2000 \
    > $M/seek.json 2>/dev/null
for name in $(field $M/seek.json '.benchmarks[].name' | grep kinoro | sed 's|seek/kinoro/||'); do
    k=$(field $M/seek.json ".benchmarks[] | select(.name == \"seek/kinoro/$name\")")
    f=$(field $M/seek.json ".benchmarks[] | select(.name == \"seek/ffmpeg/$name\")")
    ks=$(jq -r .seek <<<"$k"); fs=$(jq -r .seek <<<"$f")
    ku=$(jq -r .units <<<"$k"); fu=$(jq -r .units <<<"$f")
    printf "seek %-7s           kinoro %.0f us, %.0f units; FFmpeg %.0f us, %.0f units: ratio %sx (goal >= 2)\n" \
        "$name:" "$(awk -v v=$ks 'BEGIN{print v*1e6}')" "$ku" "$(awk -v v=$fs 'BEGIN{print v*1e6}')" "$fu" \
        "$(ratio $fs $ks)"
done

# 3-5. Playback, start-up, memory (under Xvfb, two processors).
if [ "${BENCH_SKIP_PLAY:-0}" != 1 ]; then
    $B/bench/kinoro-bench-play $M/title60 $CLIP 60 $M/scratch > $M/play.txt 2>/dev/null
    v() { sed -n "s/^$1=//p" $M/play.txt; }
    echo "playback CPU:           kinoro $(v kinoro_cpu_per_s) s/s, ffplay $(v ffplay_cpu_per_s) s/s: ratio $(ratio $(v kinoro_cpu_per_s) $(v ffplay_cpu_per_s)) (goal <= 1)"
    echo "clock halts after fill: kinoro $(v kinoro_halts) (goal 0); ffplay sound gaps $(v ffplay_gaps)"
    echo "start-up:               kinoro $(v kinoro_first_picture_s) s to the first picture, ffmpeg $(v ffmpeg_255_wall_s) s for 255 pictures: ratio $(ratio $(v kinoro_first_picture_s) $(v ffmpeg_255_wall_s)) (goal <= 1.1)"
    echo "peak memory:            kinoro $(v kinoro_hwm_mb) MB, ffplay $(v ffplay_hwm_mb) MB; ratio to 742 MB: $(ratio $(v kinoro_hwm_mb) 742) (goal <= 1)"
fi

blend=$($B/bench/kinoro-bench-subtitles --benchmark_format=json 2>/dev/null | sed -n 's/.*"real_time": \([0-9.e+]*\).*/\1/p' | head -1)
echo "subtitle blending:      $(printf %.0f "$blend") us per 1080p picture for a full-width two-line subtitle (1920 x 140)"
