#!/usr/bin/env bash
# Builds the benchmarks into build-bench/, makes their media there (once) and
# prints one line per figure: kinoro in both modes beside mpv, ffplay and
# FFmpeg, measured in the same run. Needs ffmpeg, ffplay, mpv, Xvfb, taskset
# and about 4.5 GB of disk.
#   scripts/bench.sh            everything
#   BENCH_SKIP_PLAY=1 ...       without the whole-process runs (no display)
#   BENCH_RUNS=5 ...            runs of the whole-process figures (medians; 3)
#   KINORO_BENCH_CORES=11,12 .. the two processors every player runs on (0,1)
set -euo pipefail
cd "$(dirname "$0")/.."
B=build-bench
M=$B/bench-media
CORES=${KINORO_BENCH_CORES:-0,1}
export KINORO_BENCH_CORES=$CORES
cmake -S . -B $B -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C $B kinoro kinoro-bench-demux kinoro-bench-seek kinoro-bench-media kinoro-bench-play kinoro-bench-subtitles \
    kinoro-bench-present >/dev/null

# Media: a 60 s 1080p title at 30 Mbit/s, copies of its clip repeated with
# rising time stamps to 10 MB, 100 MB, 1 GB and 2 GB, two 40 s titles for
# the seeks whose second can be told from the screen: H.264 at 30 Mbit/s and
# HEVC at 20 Mbit/s, and two 30 s titles encoded as discs are for playback:
# 1080p24 H.264 at 31 Mbit/s with 5.1 AC-3, 2160p24 HEVC 10-bit HDR10 at
# 43 Mbit/s with 5.1 TrueHD.
mkdir -p $M/scratch
for t in hd uhd; do
    # Made again when their recipe changed.
    if [ ! -f $M/disc-$t/BDMV/STREAM/00000.m2ts ] || [ bench/bench_media.cpp -nt $M/disc-$t/BDMV/STREAM/00000.m2ts ]; then
        rm -rf $M/disc-$t
        KINORO_MEDIA_CACHE=$PWD/$M/cache $B/bench/kinoro-bench-media disctitle $M/disc-$t 30 $t >/dev/null
    fi
done
if [ ! -f $M/title60/BDMV/STREAM/00000.m2ts ]; then
    KINORO_MEDIA_CACHE=$PWD/$M/cache $B/bench/kinoro-bench-media title $M/title60 60 >/dev/null
fi
for t in "h264 30M" "hevc 20M"; do
    set -- $t
    if [ ! -f $M/seek-$1/BDMV/STREAM/00000.m2ts ]; then
        KINORO_MEDIA_CACHE=$PWD/$M/cache $B/bench/kinoro-bench-media seektitle $M/seek-$1 40 $1 $2 >/dev/null
    fi
done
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

# Figures the players could not give are -1 (a seek that never showed its
# target, a pause that did not stand still): their ratios are "n/a".
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a < 0 || b <= 0) print "n/a"; else printf "%.2f", a / b }'; }
field() { jq -r "$2" "$1"; }

# 1. Demultiplexing.
$B/bench/kinoro-bench-demux --benchmark_min_time=1 --benchmark_format=json $BIG > $M/demux.json 2>/dev/null
bps() { field $M/demux.json ".benchmarks[] | select(.name == \"$1\") | .bytes_per_second"; }
km=$(bps demux/kinoro/memory); cm=$(bps demux/memcpy/memory); fm=$(bps demux/ffmpeg/memory)
kf=$(bps demux/kinoro/file); pf=$(bps demux/plain/file)
gb() { awk -v v="$1" 'BEGIN { printf "%.2f", v / 1e9 }'; }
echo "demux in memory:        kinoro $(gb $km) GB/s, memcpy $(gb $cm) GB/s: ratio $(ratio $km $cm) (goal >= 0.8); FFmpeg $(gb $fm) GB/s"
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

# 3-7. Start-up, seek, pause, memory, CPU (under Xvfb, two processors).
if [ "${BENCH_SKIP_PLAY:-0}" != 1 ]; then
    $B/bench/kinoro-bench-play $M/disc-hd $M/disc-uhd $M/seek-h264 $M/seek-hevc $M/scratch "${BENCH_RUNS:-3}" \
        > $M/play.txt 2>$M/play.err
    v() { sed -n "s/^$1=//p" $M/play.txt; }
    num() { awk -v x="$(v $2)" -v f="$1" 'BEGIN { if (x < 0) print "n/a"; else printf f, x }'; }
    s3() { num "%.3f" $1; }
    s2() { num "%.2f" $1; }
    mb() { num "%.0f" $1; }
    echo "first picture:          kinoro $(s3 kinoro_first_picture_s) s, --extended $(s3 kinoro_extended_first_picture_s) s, mpv $(s3 mpv_first_picture_s) s, ffplay $(s3 ffplay_first_picture_s) s; ffmpeg decoding 255 pictures $(s3 ffmpeg_255_wall_s) s"
    echo "  default / decode floor $(ratio $(v kinoro_first_picture_s) $(v ffmpeg_255_wall_s)) (goal <= 1.2); extended / mpv $(ratio $(v kinoro_extended_first_picture_s) $(v mpv_first_picture_s)) (goal <= 1)"
    for c in h264 hevc; do
        echo "seek to the picture ($c): --extended $(s3 kinoro_extended_seek_${c}_s) s ($(num %d kinoro_extended_seek_${c}_landed) pictures after the target), mpv $(s3 mpv_seek_${c}_s) s ($(num %d mpv_seek_${c}_landed) after): ratio $(ratio $(v kinoro_extended_seek_${c}_s) $(v mpv_seek_${c}_s)) (goal <= 1)"
        echo "pause to still ($c):    --extended $(s3 kinoro_extended_pause_${c}_s) s, mpv $(s3 mpv_pause_${c}_s) s: difference $(awk -v a=$(v kinoro_extended_pause_${c}_s) -v b=$(v mpv_pause_${c}_s) 'BEGIN { if (a < 0 || b < 0) print "n/a"; else printf "%+.3f s", a - b }') (goal <= one frame, 0.033 s)"
    done
    echo "peak memory:            kinoro $(mb kinoro_hwm_mb) MB (goal <= 702, the ring's 622 + 80), --extended $(mb kinoro_extended_hwm_mb) MB, mpv $(mb mpv_hwm_mb) MB, ffplay $(mb ffplay_hwm_mb) MB; extended / mpv $(ratio $(v kinoro_extended_hwm_mb) $(v mpv_hwm_mb)) (goal <= 1)"
    echo "playback CPU (s/s), 1080p 31 Mbit/s: kinoro $(s2 kinoro_cpu_per_s), --extended $(s2 kinoro_extended_cpu_per_s) ($(num %d kinoro_extended_dropped) dropped), mpv $(s2 mpv_cpu_per_s) ($(num %d mpv_dropped) dropped), ffplay $(s2 ffplay_cpu_per_s)"
    echo "  default / mpv $(ratio $(v kinoro_cpu_per_s) $(v mpv_cpu_per_s)) (goal <= 0.8), / ffplay $(ratio $(v kinoro_cpu_per_s) $(v ffplay_cpu_per_s)) (goal <= 0.7); extended / mpv $(ratio $(v kinoro_extended_cpu_per_s) $(v mpv_cpu_per_s)) (goal <= 0.8), / ffplay $(ratio $(v kinoro_extended_cpu_per_s) $(v ffplay_cpu_per_s)) (goal <= 0.7)"
    echo "playback floor (s/s):   1080p ffmpeg decoding and scaling to the window $(s2 floor_hd_cpu_per_s) (decoding $(s2 decode_hd_cpu_per_s)); 2160p $(s2 floor_uhd_cpu_per_s) (decoding $(s2 decode_uhd_cpu_per_s))"
    echo "  --extended / floor $(ratio $(v kinoro_extended_cpu_per_s) $(v floor_hd_cpu_per_s)) (goal <= 1.15), default / floor $(ratio $(v kinoro_cpu_per_s) $(v floor_hd_cpu_per_s)), mpv / floor $(ratio $(v mpv_cpu_per_s) $(v floor_hd_cpu_per_s))"
    echo "2160p HDR10 playback:   --extended (tone mapped) $(s2 kinoro_extended_uhd_cpu_per_s) s/s, $(num %d kinoro_extended_uhd_dropped) dropped, $(mb kinoro_extended_uhd_hwm_mb) MB; mpv --vo=x11 (not tone mapped) $(s2 mpv_uhd_cpu_per_s) s/s, $(num %d mpv_uhd_dropped) dropped, $(mb mpv_uhd_hwm_mb) MB"
    echo "  extended / mpv $(ratio $(v kinoro_extended_uhd_cpu_per_s) $(v mpv_uhd_cpu_per_s)) (goal <= 1, no dropped picture), / floor $(ratio $(v kinoro_extended_uhd_cpu_per_s) $(v floor_uhd_cpu_per_s)); memory extended / mpv $(ratio $(v kinoro_extended_uhd_hwm_mb) $(v mpv_uhd_hwm_mb)) (goal <= 1)"
    echo "HEVC playback CPU:      --extended $(s2 kinoro_extended_hevc_cpu_per_s) s/s, mpv $(s2 mpv_hevc_cpu_per_s) s/s: ratio $(ratio $(v kinoro_extended_hevc_cpu_per_s) $(v mpv_hevc_cpu_per_s)) (goal <= 1)"
    echo "clock halts:            kinoro $(v kinoro_gaps | cut -d. -f1), --extended $(v kinoro_extended_gaps | cut -d. -f1) (goal 0); ffplay sound gaps $(v ffplay_gaps | cut -d. -f1)"
fi

blend=$($B/bench/kinoro-bench-subtitles --benchmark_format=json 2>/dev/null | sed -n 's/.*"real_time": \([0-9.e+]*\).*/\1/p' | head -1)
echo "subtitle blending:      $(printf %.0f "$blend") us per 1080p picture for a full-width two-line subtitle (1920 x 140)"

# A 2160p 10-bit picture into the window, plainly and tone mapped from PQ, on one and on two processors.
for c in ${CORES%%,*} $CORES; do
    taskset -c $c $B/bench/kinoro-bench-present --benchmark_filter=Uhd --benchmark_repetitions=5 \
        --benchmark_format=json > $M/present-$c.json 2>/dev/null
done
ms() { jq -r ".benchmarks[] | select(.name == \"$2_median\") | .real_time" $M/present-$1.json | awk '{ printf "%.1f", $1 }'; }
one=${CORES%%,*}
echo "2160p picture into the window (ms, medians of 5): plainly $(ms $one BM_ConvertUhdIntoWindow), tone mapped $(ms $one BM_ToneMapUhdIntoWindow) (textured $(ms $one BM_ToneMapTexturedUhdIntoWindow)) on one processor; on two $(ms $CORES BM_ConvertUhdIntoWindow) and $(ms $CORES BM_ToneMapUhdIntoWindow) (a 24 Hz picture: 41.7)"
