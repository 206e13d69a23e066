#!/usr/bin/env python3
"""Builds the sample project fixture: a short synthetic gameplay-like video
(test pattern arena, HUD text, a moving crosshair, shots on the sound track),
the analysis files a finished task holds, a three-frame cover with its index
and the rendered master of clip "clip-002".

Usage: make_sample_project.py <ffmpeg> <output folder>
Every external program is run with an argument list, never through a shell.
"""
import json
import os
import shutil
import subprocess
import sys

DURATION_SEC = 24
CLIPS = [
    # id, title, start, end, score, summary
    ("clip-001", "Opening push", 3.0, 9.0, 0.82, "Crosshair sweeps the arena and lands two hits"),
    ("clip-002", "Ace clutch", 13.0, 21.0, 0.93, "Three quick eliminations to close the round"),
]
COVER_TIMES = [3.3, 13.35, 20.0]


def run(argv):
    subprocess.run(argv, check=True, stdin=subprocess.DEVNULL)


def write_json(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        json.dump(value, out, indent=2, sort_keys=True, ensure_ascii=False)
        out.write("\n")


def crosshair(expr_x, expr_y):
    return (f"drawbox=x='{expr_x}-20':y='{expr_y}-2':w=40:h=4:color=red@0.9:t=fill,"
            f"drawbox=x='{expr_x}-2':y='{expr_y}-20':w=4:h=40:color=red@0.9:t=fill")


def make_video(ffmpeg, path):
    x = "640+300*sin(t*1.3)"
    y = "360+150*cos(t*0.9)"
    video = ",".join([
        "[0:v]hue=s=0.35",
        "drawbox=x=0:y=620:w=1280:h=100:color=0x102030@0.8:t=fill",
        crosshair(x, y),
        "drawtext=font='DejaVu Sans':text='HP 100   SHIELD 50   AMMO 30':x=24:y=24:"
        "fontsize=30:fontcolor=white:box=1:boxcolor=black@0.5",
        "drawtext=font='DejaVu Sans':text='%{pts\\:hms}':x=w-tw-24:y=24:fontsize=30:fontcolor=yellow",
        "drawtext=font='DejaVu Sans':text='ELIMINATED':x=(w-tw)/2:y=560:fontsize=48:fontcolor=orange:"
        "enable='between(t,6,7)+between(t,15,16)+between(t,19,20)'[v]",
    ])
    # Ambient hum plus short bursts of noise as shots.
    audio = ("[1:a]volume=0.3[hum];[2:a]volume='if(lt(mod(t,2.5),0.12),0.8,0)':eval=frame[shots];"
             "[hum][shots]amix=inputs=2:duration=first[a]")
    run([ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
         "-f", "lavfi", "-i", f"testsrc2=size=1280x720:rate=30:duration={DURATION_SEC}",
         "-f", "lavfi", "-i", f"sine=frequency=110:sample_rate=48000:duration={DURATION_SEC}",
         "-f", "lavfi", "-i", f"anoisesrc=color=pink:sample_rate=48000:duration={DURATION_SEC}",
         "-filter_complex", video + ";" + audio, "-map", "[v]", "-map", "[a]",
         "-c:v", "libx264", "-preset", "veryfast", "-crf", "28", "-pix_fmt", "yuv420p",
         "-c:a", "aac", "-b:a", "96k", "-movflags", "+faststart", "-shortest", path])


def make_frame(ffmpeg, video, time_sec, path):
    run([ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-ss", str(time_sec), "-i", video,
         "-frames:v", "1", "-vf", "scale=640:-2", "-q:v", "4", path])


def make_master(ffmpeg, video, start, end, title, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    vf = ("crop=ih*9/16:ih,scale=540:960,"
          f"drawtext=font='DejaVu Sans':text='{title.upper()}':x=(w-tw)/2:y=h*0.18:fontsize=56:"
          "fontcolor=white:borderw=4:bordercolor=0x090B10:enable='lt(t,2.2)'")
    run([ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-ss", str(start), "-t", str(end - start),
         "-i", video, "-vf", vf, "-c:v", "libx264", "-preset", "veryfast", "-crf", "28", "-pix_fmt", "yuv420p",
         "-c:a", "aac", "-b:a", "96k", "-movflags", "+faststart", path])


def transcript(start, end):
    lines = ["Enemy on the left", "Got him", "One more, push now"]
    step = (end - start) / len(lines)
    entries = []
    for i, text in enumerate(lines):
        local_start = int(i * step * 1000)
        local_end = int((i + 1) * step * 1000) - 100
        words = []
        word_step = (local_end - local_start) // len(text.split())
        for j, word in enumerate(text.split()):
            word_start = int(start * 1000) + local_start + j * word_step
            words.append({"word": word, "source_start_ms": word_start,
                          "source_end_ms": word_start + word_step - 20, "confidence": 0.9})
        entries.append({"text": text, "local_start_ms": local_start, "local_end_ms": local_end,
                        "confidence": 0.9, "words": words})
    return entries


def artifacts(folder):
    sessions = [{"id": "session-1", "start_sec": 0.0, "end_sec": float(DURATION_SEC), "game": "Sample Arena"}]
    highlights = [{"id": cid, "title": title, "start_sec": s, "end_sec": e, "score": score,
                   "highlight_score": score, "summary": summary, "type": "combat"}
                  for cid, title, s, e, score, summary in CLIPS]
    segments = [{"id": f"segment-{cid}", "highlight_id": cid, "start_sec": s, "end_sec": e}
                for cid, _, s, e, _, _ in CLIPS]
    write_json(os.path.join(folder, "manifest.json"), {
        "schema_version": "1.0", "job_id": "sample-v1", "source_filename": "Quorvane Sample - Fortnite.mp4",
        "duration_sec": float(DURATION_SEC), "sessions": sessions, "highlights": highlights,
        "editing_segments": segments})
    write_json(os.path.join(folder, "highlight-script.json"), {"sessions": sessions, "highlights": highlights})
    write_json(os.path.join(folder, "editing-script.json"), {"segments": segments})

    # The spec carries every field the clip editor's preview reads (source
    # media, scene palette and reframe); the HUD strip at the top left of the
    # video stands in for a facecam, shown in a split layout for the second
    # half of each clip.
    palette = {"primary": "#22D3EE", "secondary": "#1E293B", "accent": "#FACC15", "danger": "#FB1749"}
    hud_region = {"x": 0.0, "y": 0.0, "width": 0.42, "height": 0.1}
    spec_segments, caption_items, offset = [], [], 0
    for cid, title, s, e, _, _ in CLIPS:
        length = int((e - s) * 1000)
        spec_segments.append({
            "id": cid, "type": "combat_payoff", "sourceMediaId": "main", "title": title, "subtitle": "",
            "intensity": 3, "palette": palette, "sourceStartMs": int(s * 1000), "sourceEndMs": int(e * 1000),
            "targetDurationMs": length, "effects": [],
            "markers": [{"id": f"{cid}-payoff", "type": "payoff", "atMs": length // 2, "label": "Hit"}],
            "reframe": {"aspect": "9:16", "strategy": "cover", "layoutPreset": "fullscreen",
                        "focusX": 0.5, "focusY": 0.5, "zoom": 1,
                        "focusKeyframes": [{"atMs": 0, "x": 0.5, "y": 0.5, "focusX": 0.5, "focusY": 0.5, "zoom": 1,
                                            "easing": "linear"}],
                        "primaryRegion": {"x": 0, "y": 0, "width": 1, "height": 1}, "secondaryRegion": hud_region,
                        "layoutPlan": [{"startMs": 0, "endMs": length // 2, "layout": "single",
                                        "layoutPreset": "fullscreen"},
                                       {"startMs": length // 2, "endMs": length, "layout": "single",
                                        "layoutPreset": "split"}]}})
        for n, entry in enumerate(transcript(s, e)):
            caption_items.append({"id": f"{cid}-caption-{n + 1:03d}", "text": entry["text"],
                                  "startMs": offset + entry["local_start_ms"], "endMs": offset + entry["local_end_ms"],
                                  "timestampMs": offset + entry["local_start_ms"], "enabled": True})
        offset += length
    write_json(os.path.join(folder, "video-spec.json"), {
        "projectId": "sample-v1", "version": "1.0", "output": {"width": 1080, "height": 1920, "fps": 30},
        "schemaVersion": "1.0", "renderId": "sample-v1", "title": "Quorvane Sample", "format": "9:16", "fps": 30,
        "templateId": "gameplay_focus", "templateVersion": "0.1.0",
        "sourceMedia": [{"id": "main", "type": "video", "label": "Quorvane Sample - Fortnite.mp4",
                         "width": 1280, "height": 720, "durationMs": DURATION_SEC * 1000}],
        "segments": spec_segments, "transitions": [],
        "brand": {"creatorName": "Quorvane Sample", "hudEnabled": False, "segmentHeaderEnabled": True,
                  "colors": {"primary": "#22D3EE", "accent": "#FACC15", "text": "#FFFFFF"}},
        "captions": [{"id": "main-captions", "language": "en", "templateId": "zivudorarizo-popular",
                      "templateVersion": "1.0.0", "presetId": "popular-01-hook-bubble", "enabled": True,
                      "items": caption_items}],
        "elements": [], "soundEffects": []})
    write_json(os.path.join(folder, "single-clip-understanding.json"), {
        "clips": [{"clip_id": cid, "source_start_ms": int(s * 1000), "source_end_ms": int(e * 1000),
                   "intent": "combat", "summary": summary, "transcript": transcript(s, e)}
                  for cid, _, s, e, _, summary in CLIPS]})


def main():
    ffmpeg, out = sys.argv[1], sys.argv[2]
    staging = out + ".partial"
    shutil.rmtree(staging, ignore_errors=True)
    os.makedirs(os.path.join(staging, "artifacts", "thumbnails"))
    video = os.path.join(staging, "quorvane-sample-fortnite.mp4")
    make_video(ffmpeg, video)
    artifacts(os.path.join(staging, "artifacts"))
    index = []
    for i, time_sec in enumerate(COVER_TIMES):
        name = f"project-cover-{i}-{int(round(time_sec * 1000))}.jpg"
        make_frame(ffmpeg, video, time_sec, os.path.join(staging, "artifacts", "thumbnails", name))
        index.append({"key": f"project-cover-{i}", "path": f"thumbnails/{name}", "error": None})
    with open(os.path.join(staging, "artifacts", "thumbnails", "project-cover.json"), "w", encoding="utf-8") as f:
        f.write(json.dumps(index, separators=(",", ":")))
    _, title, start, end, _, _ = CLIPS[1]
    make_master(ffmpeg, video, start, end, title, os.path.join(staging, "rendered", "clip-002", "master.mp4"))
    shutil.rmtree(out, ignore_errors=True)
    os.rename(staging, out)


if __name__ == "__main__":
    main()
