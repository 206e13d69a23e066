// The demo project the editor window edits in demo mode: a drawn ranked match
// of four scenes with every kind of overlay. It is never saved.
import { newProject, normaliseOnLoad } from './editProject';
import type { CaptionItem, EditProject, Segment, VideoSpec } from './videoSpec';
import { DEFAULT_PRESET } from './captionCatalog';

const SOURCE_ID = 'demo-feed';

function scene(id: string, type: string, title: string, subtitle: string, fromMs: number, toMs: number, intensity: number,
  palette: Segment['palette'], markers: Segment['markers'], effects: Segment['effects']): Segment {
  return {
    id, type, sourceMediaId: SOURCE_ID, sourceStartMs: fromMs, sourceEndMs: toMs, targetDurationMs: toMs - fromMs, intensity,
    title, subtitle, palette, markers, effects,
    reframe: { strategy: 'cover', layoutPreset: 'small-facecam', focusX: 0.5, focusY: 0.5, zoom: 1 },
  };
}

const caption = (text: string, startMs: number, endMs: number, styleId: string, emphasis = false, emoji?: string): CaptionItem => ({
  id: `demo-caption-${startMs}`, text, startMs, endMs, timestampMs: startMs, confidence: 0.92, emphasis, enabled: true, styleId,
  ...(emoji ? { emoji } : {}),
});

/** The demo's spec as stored, legacy caption styles and demo beat included. */
export function demoSpec(): VideoSpec {
  return {
    schemaVersion: '1.0', projectId: 'demo-project', renderId: 'demo-render', title: 'Ranked Clutch Auto Cut', format: '9:16', fps: 30,
    templateId: 'game_highlight_montage', templateVersion: '0.1.0', stylePackId: 'neon_ranked',
    sourceMedia: [{ id: SOURCE_ID, type: 'synthetic-gameplay', label: 'Ranked match demo feed', width: 1920, height: 1080, durationMs: 18_000 }],
    segments: [
      scene('scene-team-wipe', 'combat_payoff', 'Team wipe in 3 seconds', 'Three down before they rotate', 0, 3000, 5,
        { primary: '#00E5FF', secondary: '#7C3AED', accent: '#FACC15', danger: '#FB1749' },
        [{ id: 'm-hook', type: 'hook', atMs: 200, label: 'Push' }, { id: 'm-payoff', type: 'payoff', atMs: 1900, label: 'TEAM WIPE' }],
        [{ id: 'fx-glitch', type: 'glitch_text', startMs: 0, durationMs: 700, priority: 2, params: {} },
          { id: 'fx-flash', type: 'flash_white', startMs: 1850, durationMs: 400, priority: 1, params: {} }]),
      scene('scene-double', 'double_elimination', 'DOUBLE ELIMINATION', 'Two for one at the bridge', 3000, 7000, 4,
        { primary: '#FF2E63', secondary: '#22D3EE', accent: '#FACC15', danger: '#FB1749' },
        [{ id: 'm-kill-1', type: 'kill', atMs: 1400, label: 'DOUBLE KILL' }, { id: 'm-kill-2', type: 'kill', atMs: 2300, label: 'SECOND DOWN' }],
        [{ id: 'fx-lock', type: 'target_lock', startMs: 300, durationMs: 1100, priority: 2, params: {} },
          { id: 'fx-kill', type: 'kill_caption', startMs: 1400, durationMs: 1200, priority: 1, params: {} }]),
      scene('scene-reaction', 'reaction_quote', 'Streamer meltdown reaction', '"I told you to wait!"', 7000, 11_000, 3,
        { primary: '#A78BFA', secondary: '#F472B6', accent: '#FDE047', danger: '#FB1749' },
        [{ id: 'm-quote', type: 'quote', atMs: 600, label: 'I told you' }, { id: 'm-reaction', type: 'reaction', atMs: 1800, label: 'Meltdown' }],
        [{ id: 'fx-replay', type: 'replay_badge', startMs: 200, durationMs: 1600, priority: 1, params: {} }]),
      scene('scene-clutch', 'clutch_moment', '1 HP CLUTCH', 'Last alive, one bullet', 11_000, 15_000, 5,
        { primary: '#22C55E', secondary: '#38BDF8', accent: '#FACC15', danger: '#FB1749' },
        [{ id: 'm-hook-2', type: 'hook', atMs: 300, label: '1 HP' }, { id: 'm-final', type: 'final', atMs: 2600, label: 'CLUTCH' }],
        [{ id: 'fx-freeze', type: 'freeze_frame', startMs: 2600, durationMs: 800, priority: 2, params: {} },
          { id: 'fx-flash-2', type: 'flash_white', startMs: 2550, durationMs: 400, priority: 1, params: {} }]),
    ],
    captions: [{
      id: 'main-captions', language: 'zh-CN', enabled: true, styleId: 'karaoke_neon', params: {},
      items: [
        caption('三秒团灭', 0, 1200, 'meme_split_callout', true),
        caption('他们还没反应过来', 1200, 2900, 'karaoke_neon'),
        caption('双杀！', 3000, 4200, 'glitch_text_caption', true, '🔥'),
        caption('桥头一换二', 4200, 5600, 'karaoke_neon'),
        caption('节奏完全打乱', 5600, 6900, 'animated_text_caption'),
        caption('我让你等一下的！', 7000, 8400, 'popping_scale_caption', true, '😱'),
        caption('心态直接崩了', 8400, 9700, 'karaoke_neon'),
        caption('这也能输？', 9700, 10_900, 'slide_text_caption'),
        caption('只剩一滴血', 11_000, 12_400, 'typewriter_subtitle'),
        caption('最后一颗子弹', 12_400, 13_600, 'karaoke_neon'),
        caption('残血翻盘！', 13_600, 15_000, 'meme_split_callout', true, '🏆'),
      ],
    }],
    elements: [{
      id: 'intro-title', type: 'intro_title', name: 'Intro title', enabled: true, text: 'TEAM WIPE IN 3 SECONDS', startMs: 0, endMs: 2200,
      position: { x: 0.5, y: 0.12 }, positionMode: 'auto',
      style: { preset: 'impact', fontFamily: 'Impact', color: '#FFFFFF', fontSize: 64, fontWeight: 900, italic: false, underline: false,
        uppercase: true, depth: '3d', strokeColor: '#020617', strokeWidth: 3, background: { enabled: false, color: 'rgba(2,6,23,0.78)' },
        shadow: { enabled: true, color: '#020617', x: 0, y: 6, blur: 18 } },
    }],
    transitions: [],
    soundEffects: [],
    music: { id: 'demo_beat', src: 'audio/demo-beat.wav', volume: 0.42, ducking: { enabled: true, duckTo: 0.18, attackMs: 120, releaseMs: 360 } },
    brand: { creatorName: 'AUTO HIGHLIGHT', hudEnabled: false, segmentHeaderEnabled: false,
      colors: { primary: '#00E5FF', accent: '#FACC15', text: '#FFFFFF' } },
  };
}

/** The demo as the editor opens it: normalised, every track on the default preset, facecam regions filled in. */
export function openDemoProject(now: Date = new Date()): EditProject {
  const project = normaliseOnLoad(newProject(demoSpec(), now));
  const preset = DEFAULT_PRESET;
  for (const track of project.spec.captions) {
    if (preset) {
      track.templateId = preset.templateId;
      track.templateVersion = preset.templateVersion;
      track.presetId = preset.id;
    }
    track.overrides = {};
    track.items = track.items.map(({ styleId: _s, params: _p, overrides: _o, ...rest }) => rest);
  }
  for (const segment of project.spec.segments) {
    segment.reframe = {
      ...segment.reframe,
      primaryRegion: segment.reframe?.primaryRegion ?? { x: 0, y: 0, width: 1, height: 1 },
      secondaryRegion: segment.reframe?.secondaryRegion ?? { x: 0.72, y: 0.06, width: 0.24, height: 0.26 },
    };
  }
  return project;
}
