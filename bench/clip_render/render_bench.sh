#!/usr/bin/env bash
# The shipped renderer against the plain ffmpeg cut-and-reframe it is built on.
# Renders 30 s of 1080p60 H.264 into a 1080x1920 clip with a small-facecam
# layout and captions, and runs
#   ffmpeg -ss S -t 30 -i src -vf crop,scale -c:v libx264 -preset veryfast
# on the same source in the same run. Targets: at most 1.3x the plain
# ffmpeg wall time, and at least 2x real time.
# Usage: bench/clip_render/render_bench.sh <build folder> [runs]
set -euo pipefail
build=${1:?build folder}
runs=${2:-3}
runtime="$build/share/quorvane/renderer-runtime"
node="$runtime/bin/node-linux-x64"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=s=1920x1080:r=60:d=40" \
  -f lavfi -i "sine=f=300:d=40" -c:v libx264 -preset ultrafast -g 120 -pix_fmt yuv420p -c:a aac -shortest "$work/src.mp4"

python3 - "$work/spec.json" <<'PY'
import json, sys
words = []
items = []
for k in range(30):
    start = k * 1000 + 100
    ws = [{"text": w, "startMs": start + i * 250, "endMs": start + i * 250 + 220} for i, w in enumerate(["nice", "shot", "right", "there"])]
    items.append({"id": f"c{k}", "text": "nice shot right there", "startMs": start, "endMs": start + 1000, "enabled": True, "words": ws})
spec = {
  "format": "9:16", "fps": 30, "brand": {"segmentHeaderEnabled": False},
  "sourceMedia": [{"id": "main", "type": "video", "width": 1920, "height": 1080}],
  "segments": [{"id": "s1", "sourceMediaId": "main", "sourceStartMs": 5000, "sourceEndMs": 35000, "targetDurationMs": 30000,
                "reframe": {"strategy": "cover", "layoutPreset": "small-facecam", "focusX": 0.5, "focusY": 0.5, "zoom": 1,
                            "primaryRegion": {"x": 0, "y": 0, "width": 1, "height": 1},
                            "secondaryRegion": {"x": 0.72, "y": 0.06, "width": 0.24, "height": 0.26}}}],
  "captions": [{"id": "main-captions", "enabled": True, "presetId": "popular-01-hook-bubble", "items": items}],
}
json.dump(spec, open(sys.argv[1], "w"))
PY

now() { date +%s.%N; }
best_ours=999; best_ref=999
for r in $(seq "$runs"); do
  t0=$(now)
  "$node" "$runtime/scripts/render-local-video-spec.mjs" --spec "$work/spec.json" --source "main=$work/src.mp4" --output "$work/ours.mp4"
  t1=$(now)
  ffmpeg -hide_banner -loglevel error -y -ss 5 -t 30 -i "$work/src.mp4" -vf "crop=608:1080:656:0,scale=1080:1920" \
    -c:v libx264 -preset veryfast "$work/ref.mp4"
  t2=$(now)
  ours=$(echo "$t1 - $t0" | bc -l); ref=$(echo "$t2 - $t1" | bc -l)
  printf 'run %d: renderer %.2f s, plain ffmpeg %.2f s, ratio %.2f\n' "$r" "$ours" "$ref" "$(echo "$ours / $ref" | bc -l)"
  best_ours=$(echo "if ($ours < $best_ours) $ours else $best_ours" | bc -l)
  best_ref=$(echo "if ($ref < $best_ref) $ref else $best_ref" | bc -l)
done
printf 'best: renderer %.2f s (%.2fx real time), plain ffmpeg %.2f s, ratio %.2f (target <= 1.3), real-time target >= 2x\n' \
  "$best_ours" "$(echo "30 / $best_ours" | bc -l)" "$best_ref" "$(echo "$best_ours / $best_ref" | bc -l)"
ffprobe -v error -show_entries stream=width,height,nb_frames -of compact "$work/ours.mp4"
