#!/usr/bin/env bash
# Times the offline analyser on a generated 60-minute MP3 against the decode floor
# (`ffmpeg -f null`) and, where installed, aubiotrack; prints the figures and our peak
# resident memory; then the beat accuracy of both on fixtures with known beats
# (bench/analyzer_accuracy.py). Figures only: nothing here passes or fails.
#
#   bench/analyzer_bench.sh [BUILD_DIR] [MINUTES]      (ACCURACY_SECONDS=300: fixture length)
set -euo pipefail

BUILD_DIR=${1:-build}
MINUTES=${2:-60}
RUNS=${RUNS:-3}
TOOL="$BUILD_DIR/quillbeat-analyze"
[ -x "$TOOL" ] || { echo "missing $TOOL: build first" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed" >&2; exit 1; }

WORK="$BUILD_DIR/bench-analyzer"
mkdir -p "$WORK"
INPUT="$WORK/episode-${MINUTES}min.mp3"
SECONDS_LEN=$((MINUTES * 60))
if [ ! -s "$INPUT" ]; then
  echo "generating a ${MINUTES}-minute stereo MP3 (128 kbit/s, 44.1 kHz) ..."
  # A podcast-like signal: clicks at 0.5 s with an accent every 4th, over quiet noise.
  ffmpeg -v error -y \
    -f lavfi -i "aevalsrc='(0.5+0.4*eq(mod(floor(t/0.5)\,4)\,0))*sin(2*PI*900*t)*exp(-70*mod(t\,0.5))':s=44100:d=${SECONDS_LEN}" \
    -f lavfi -i "anoisesrc=color=pink:amplitude=0.05:sample_rate=44100:duration=${SECONDS_LEN}" \
    -filter_complex "[0][1]amix=inputs=2:normalize=0,aformat=channel_layouts=stereo" \
    -c:a libmp3lame -b:a 128k -f mp3 "$INPUT.part"
  mv "$INPUT.part" "$INPUT"
fi
BYTES=$(stat -c %s "$INPUT")

# Best wall time of RUNS runs of a command, in seconds.
best_time() {
  local best=""
  for _ in $(seq "$RUNS"); do
    local start end t
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    t=$((end - start))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.3f", ns / 1e9 }'
}
calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }

cat "$INPUT" >/dev/null  # warm the page cache

A=$(best_time ffmpeg -v error -threads 1 -i "$INPUT" -f null -)
B=$(best_time "$TOOL" "$INPUT")
B_STDIN=$(best_time sh -c "\"$TOOL\" - < \"$INPUT\"")
if command -v aubiotrack >/dev/null; then
  C=$(best_time aubiotrack -i "$INPUT")
else
  C=""
fi
RSS_KB=$(/usr/bin/time -f '%M' "$TOOL" "$INPUT" 2>&1 >/dev/null | tail -1)

INPUT_MIB=$(calc "$BYTES / 1048576")
RSS_MIB=$(calc "$RSS_KB / 1024")
printf 'input: %s (%.1f MiB, %d min)\n' "$INPUT" "$INPUT_MIB" "$MINUTES"
printf '(a) ffmpeg -f null decode:        %8.3f s\n' "$A"
printf '(b) quillbeat-analyze FILE:       %8.3f s   (%.2f x a)\n' "$B" "$(calc "$B / $A")"
printf '    quillbeat-analyze < stdin:    %8.3f s   (%.2f x a)\n' "$B_STDIN" "$(calc "$B_STDIN / $A")"
if [ -n "$C" ]; then
  printf '(c) aubiotrack:                   %8.3f s   (b is %.2f x c)\n' "$C" "$(calc "$B / $C")"
else
  echo '(c) aubiotrack:                   not installed (apt-get install aubio-tools)'
fi
printf 'peak RSS of (b):                  %8.1f MiB (%.1f MiB beyond the input bytes)\n' \
  "$RSS_MIB" "$(calc "$RSS_MIB - $INPUT_MIB")"

echo
python3 "$(dirname "$0")/analyzer_accuracy.py" "$BUILD_DIR" "${ACCURACY_SECONDS:-300}"
