#!/usr/bin/env bash
# The shipped renderer against a plain ffmpeg render of the same clip.
# Renders 30 s of 1080p60 H.264 into a 1080x1920 clip at 30 fps with a
# small-facecam layout and captions; its twin is one ffmpeg command that cuts
# and reframes the same 30 s to the clip's own frame rate and size, burns in
# the same caption file (made by the renderer's own caption code) and encodes
# at the renderer's quality (x264 veryfast, CRF 20, AAC 160 kbit/s, faststart).
# The twin leaves out only the facecam overlay. Each pair runs both in turns
# (the order alternating), each writing a fresh file; the median of the
# per-pair ratios is reported.
# Targets: at most 1.3x the plain ffmpeg wall time, and at least 2x real time.
# Usage: bench/clip_render/render_bench.sh <build folder> [pairs]
set -euo pipefail
build=${1:?build folder}
pairs=${2:-5}
runtime="$(cd "$build" && pwd)/share/quorvane/renderer-runtime"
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

# The caption file the renderer makes for this spec, by its own code.
size=$("$node" --input-type=module -e "
import { readFileSync, writeFileSync } from 'node:fs';
import { buildAss } from '$runtime/scripts/lib/ass.mjs';
import { checkSpec } from '$runtime/scripts/lib/plan.mjs';
import { outputSize } from '$runtime/scripts/lib/scenes.mjs';
const spec = JSON.parse(readFileSync('$work/spec.json', 'utf8'));
const segments = checkSpec(spec, new Map([['main', '$work/src.mp4']]));
for (const seg of segments) seg.outputMs = seg.targetMs;
const [w, h] = outputSize(spec, { width: 1920, height: 1080 });
writeFileSync('$work/text.ass', buildAss({ ...spec, segments }, w, h));
console.log(w + 'x' + h);")
width=${size%x*}
height=${size#*x}
fps=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['fps'])" "$work/spec.json")
crop_w=$(( (1080 * width / height) / 2 * 2 ))

now() { date +%s.%N; }
ours_all=(); ref_all=(); ratios=()
for r in $(seq "$pairs"); do
  render_ours() {
    rm -f "$work/ours.mp4"
    local t0; t0=$(now)
    "$node" "$runtime/scripts/render-local-video-spec.mjs" --spec "$work/spec.json" --source "main=$work/src.mp4" --output "$work/ours.mp4" >/dev/null
    ours=$(echo "$(now) - $t0" | bc -l)
  }
  render_ref() {
    rm -f "$work/ref.mp4"
    local t0; t0=$(now)
    ffmpeg -hide_banner -nostdin -loglevel error -y -ss 5 -t 30 -i "$work/src.mp4" \
      -vf "fps=$fps,crop=$crop_w:1080:$(( (1920 - crop_w) / 2 )):0,scale=$width:$height,setsar=1,subtitles=filename=$work/text.ass,format=yuv420p" \
      -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p -r "$fps" -fps_mode cfr \
      -c:a aac -b:a 160k -ar 48000 -movflags +faststart "$work/ref.mp4"
    ref=$(echo "$(now) - $t0" | bc -l)
  }
  if [ $((r % 2)) -eq 1 ]; then render_ours; render_ref; else render_ref; render_ours; fi
  ratio=$(echo "$ours / $ref" | bc -l)
  ours_all+=("$ours"); ref_all+=("$ref"); ratios+=("$ratio")
  printf 'pair %d: renderer %.2f s, plain ffmpeg %.2f s, ratio %.2f\n' "$r" "$ours" "$ref" "$ratio"
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
m_ours=$(median "${ours_all[@]}"); m_ref=$(median "${ref_all[@]}"); m_ratio=$(median "${ratios[@]}")
printf 'medians of %d pairs: renderer %.2f s (%.2fx real time), plain ffmpeg %.2f s, ratio %.2f (target <= 1.3), real-time target >= 2x\n' \
  "$pairs" "$m_ours" "$(echo "30 / $m_ours" | bc -l)" "$m_ref" "$m_ratio"
for f in ours ref; do
  printf '%s: ' "$f"
  ffprobe -v error -select_streams v -show_entries stream=width,height,r_frame_rate,nb_frames -of compact "$work/$f.mp4"
done
