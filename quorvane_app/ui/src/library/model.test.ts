import { describe, expect, it } from 'vitest';
import type { ClipRenderState, ClipTask } from '../shared/records';
import {
  cardPresentation, cardResults, categoryOf, formatSize, listProjects, pageButtons, projectItem, renderCounts,
  sourceNote, TimeLeftTracker, timeLeftLabel, type LibraryStats,
} from './model';

const task = (over: Partial<ClipTask>): ClipTask => ({
  localId: 'L', status: 'queued', progress: 0, message: '', sourceVideoPath: '/v/game.mp4', createdAt: '100',
  updatedAt: '100', ...over,
});
const render = (status: string, progress = 0): ClipRenderState => ({ localId: 'L', clipId: status, status, progress });

describe('page buttons', () => {
  it.each([
    [10, 20, [1, '…', 9, 10, 11, '…', 20]],
    [2, 20, [1, 2, 3, 4, 5, '…', 20]],
    [19, 20, [1, '…', 16, 17, 18, 19, 20]],
    [1, 7, [1, 2, 3, 4, 5, 6, 7]],
    [4, 8, [1, 2, 3, 4, 5, '…', 8]],
  ])('current %i of %i', (current, last, expected) => {
    expect(pageButtons(current, last)).toEqual(expected);
  });
});

describe('time left', () => {
  const now = 1_000_000_000_000;
  const started60sAgo = String((now - 60_000) / 1000);
  it.each([
    ['progress below the estimate start uses expected minus elapsed', 0.01, { sourceDurationSec: 600 }, '~0h 9m left'],
    ['no statistics and no usable progress', 0.01, undefined, 'Estimating time left…'],
    ['progress blends in', 0.5, { sourceDurationSec: 600 }, '~0h 2m left'],
    ['size stands in for duration (10 Mbit/s)', 0.0, { sourceSizeBytes: 750_000_000 }, '~0h 9m left'],
    ['capped at a day', 0.0, { sourceDurationSec: 10 * 86400 }, '~24h left'],
  ])('%s', (_name, progress, stats, expected) => {
    expect(timeLeftLabel(task({ status: 'running', progress, createdAt: started60sAgo }), stats, now)).toBe(expected);
  });
});

describe('time left while a task runs', () => {
  const start = 1_000_000_000_000;
  // Progress as the library saw it for two analyses: seconds after the start,
  // progress, message. A: a 3:30 recording done in 75 s, whose frame step is
  // slow for its share; B: a 3-minute 1080p60 file done in 102 s, whose steps
  // arrive in bursts and stalls.
  type Sample = [number, number, string];
  const steps = (from: number, to: number, t0: number, t1: number, n: number, text: (i: number) => string): Sample[] =>
    Array.from({ length: n }, (_, k) => [t0 + ((t1 - t0) * (k + 1)) / n, from + ((to - from) * (k + 1)) / n, text(k + 1)]);
  const RECORDING_A: Sample[] = [
    [0, 0, 'queued'], [1, 0.03, 'Extracting 16 kHz mono audio from source video'], [2, 0.08, 'Transcribing with local Whisper'],
    ...steps(0.08, 0.18, 2, 15, 5, (i) => `Transcribing audio chunk ${i}/5`),
    ...steps(0.18, 0.32, 15, 50, 10, (i) => `Extracting 1 FPS 360p frames from source video ${i * 10}%`),
    [51, 0.33, 'Detecting game sessions'], [52, 0.36, 'Using local Gemma'],
    ...steps(0.36, 0.58, 52, 60, 4, (i) => `Summarizing the timeline ${i}/4`),
    ...steps(0.58, 0.91, 60, 70, 4, (i) => `Finding highlight candidates ${i}/4`),
    ...steps(0.91, 0.99, 70, 74.5, 4, (i) => `Refining clip evidence ${i}/4`),
  ];
  const RECORDING_B: Sample[] = [
    [0, 0, 'queued'], [3, 0.03, 'Extracting 16 kHz mono audio from source video'], [4, 0.08, 'Transcribing with local Whisper'],
    [4.5, 0.1, 'Transcribing audio chunk 1/5'], [5, 0.12, 'Transcribing audio chunk 2/5'], [14, 0.14, 'Transcribing audio chunk 3/5'],
    [22, 0.16, 'Transcribing audio chunk 4/5'], [24, 0.18, 'Transcribing audio chunk 5/5'],
    ...steps(0.18, 0.32, 24, 50, 7, (i) => `Extracting 1 FPS 360p frames from source video ${i * 14}%`),
    [52, 0.33, 'Detecting game sessions'], [54, 0.36, 'Using local Gemma'],
    [55, 0.4, 'Detecting the game 1/2'], [66, 0.44, 'Detecting the game 2/2'],
    [67, 0.5, 'Summarizing the timeline 1/3'], [68, 0.56, 'Summarizing the timeline 2/3'], [80, 0.62, 'Summarizing the timeline 3/3'],
    [82, 0.7, 'Finding highlight candidates 1/2'], [92, 0.8, 'Finding highlight candidates 2/2'],
    [94, 0.86, 'Building the event timeline'], [97, 0.91, 'Refining captions'],
    ...steps(0.91, 0.99, 97, 101, 4, (i) => `Refining clip evidence ${i}/4`),
  ];
  const minutesOf = (label: string) => {
    const m = /~(\d+)h (\d+)m left/.exec(label);
    return m ? Number(m[1]) * 60 + Number(m[2]) : null;
  };
  it.each<[string, Sample[], number, LibraryStats]>([
    ['A, 3:30 in 75 s', RECORDING_A, 75, { sourceDurationSec: 210 }],
    ['B, 3:00 1080p60 in 102 s', RECORDING_B, 102, { sourceDurationSec: 180 }],
  ])('recording %s: only shrinks, and lands within a factor of two', (_name, samples, total, stats) => {
    let clock = start;
    const tracker = new TimeLeftTracker(() => clock);
    let shownBefore = Infinity;
    for (const [t, progress, message] of samples) {
      clock = start + t * 1000;
      const running = task({ localId: 'rec', status: 'running', progress, message, createdAt: String(start / 1000) });
      const label = timeLeftLabel(running, stats, clock, tracker);
      const minutes = minutesOf(label);
      expect(minutes, `${t} s: ${label}`).not.toBeNull();
      expect(minutes!, `${t} s: ${label} after ${shownBefore} min`).toBeLessThanOrEqual(shownBefore);
      shownBefore = minutes!;
      const real = (total - t) * 1000;
      const left = tracker.leftMs(running, stats, clock)!;
      // Once a tenth is done, while a minute or more is left (what the minutes show).
      if (progress >= 0.1 && real >= 60_000) {
        expect(left / real, `${t} s: ${Math.round(left / 1000)} s against ${total - t} s`).toBeGreaterThanOrEqual(0.5);
        expect(left / real, `${t} s: ${Math.round(left / 1000)} s against ${total - t} s`).toBeLessThanOrEqual(2);
      }
    }
    expect(shownBefore).toBe(1);
  });

  // The evidence step of a long analysis: 30 thumbnails at about 12 s each
  // move the card from 95 % to 98.5 %, while the whole-task average would
  // make the time left grow.
  it('never grows through a slow last step, and starts afresh when progress goes back', () => {
    const now = 1_000_000_000_000;
    let clock = now;
    const tracker = new TimeLeftTracker(() => clock);
    const createdLongAgo = String((now - 600_000) / 1000);
    const minutes: number[] = [];
    for (let clip = 1; clip <= 30; clip += 1) {
      clock = now + clip * 12_000;
      const progress = 0.95 + (0.035 * (clip - 1)) / 30;
      const running = task({ localId: 'slow', status: 'running', progress, message: `Refining clip evidence ${clip}/30`, createdAt: createdLongAgo });
      minutes.push(minutesOf(timeLeftLabel(running, { sourceDurationSec: 210 }, clock, tracker))!);
    }
    for (let i = 1; i < minutes.length; i += 1) expect(minutes[i]).toBeLessThanOrEqual(minutes[i - 1]);
    // A new run from the start: its own estimate, not the old countdown.
    clock += 1000;
    const again = task({ localId: 'slow', status: 'running', progress: 0.1, message: 'Transcribing with local Whisper', createdAt: String((clock - 60_000) / 1000) });
    expect(timeLeftLabel(again, { sourceDurationSec: 600 }, clock, tracker)).toBe('~0h 9m left');
  });

  it('gives no figure from progress alone in the first minute, and counts on the clock, not the page\'s "now"', () => {
    let clock = start;
    const tracker = new TimeLeftTracker(() => clock);
    const at = (t: number, progress: number, pageNow = start + t * 1000) => {
      clock = start + t * 1000;
      return timeLeftLabel(task({ localId: 'n', status: 'running', progress, createdAt: String(start / 1000) }), undefined, pageNow, tracker);
    };
    expect(at(5, 0.1)).toBe('Estimating time left…');
    expect(at(61, 0.2)).toBe('~0h 5m left');  // 61 s for 0.2: 244 s
    // The page's "now" stays at 61 s; the tracker's clock goes on: 244 s - 120 s.
    expect(at(181, 0.2, start + 61_000)).toBe('~0h 3m left');
  });
});

describe('card presentation and category', () => {
  it.each<[string, Partial<ClipTask>, ClipRenderState[], string, string, string]>([
    ['running with its own message', { status: 'running', progress: 0.456, message: 'Transcribing audio' }, [],
      'Analyzing 46%', 'Transcribing audio', 'processing'],
    ['queued with the status as message', { status: 'queued', message: 'queued' }, [], 'Queued 0%', 'Waiting to start', 'processing'],
    ['failed analysis', { status: 'failed' }, [], 'Analysis failed', 'Open project to review the analysis error', 'attention'],
    ['completed, clips from the message', { status: 'completed', message: 'Found 7 clips' }, [],
      'Clips ready', '7 clips found · Review and render selections', 'ready'],
    ['completed without a number', { status: 'completed', message: 'Done' }, [],
      'Clips ready', 'Clips found · Review and render selections', 'ready'],
    ['completed with a stale render', { status: 'completed', message: 'Found 2 clips' }, [render('ready'), render('stale', 0.2)],
      'Rendering clips 1/2', '2 clips found · Creating final videos', 'processing'],
    ['completed with a failed render', { status: 'completed' }, [render('failed'), render('ready')],
      'Render issue', '1 render needs attention', 'attention'],
    ['failed with fine renders', { status: 'failed' }, [render('ready')], 'Analysis failed',
      'Open project to review the analysis error', 'attention'],
    ['unknown status shown unchanged', { status: 'unsupported_content' }, [], 'unsupported_content', 'unsupported_content',
      'processing'],
    ['completed without gameplay says so', { status: 'completed', message: 'no game sessions detected' }, [],
      'No clips', 'No gameplay was found in this video · No clips were made', 'ready'],
    ['completed with one clip counts it in the singular', { status: 'completed', message: 'Found 1 clip' }, [],
      'Clips ready', '1 clip found · Review and render selections', 'ready'],
  ])('%s', (_name, over, states, overlay, meta, category) => {
    const item = projectItem(task(over));
    const counts = renderCounts(states);
    expect(cardPresentation(item, counts, false)).toMatchObject({ overlay, meta });
    expect(categoryOf(item, counts)).toBe(category);
  });

  it('results fall back from statistics to the message to a dash', () => {
    const none = renderCounts([]);
    expect(cardResults(projectItem(task({ message: 'Found 7 clips' })), none).clips).toBe('7 clips');
    expect(cardResults(projectItem(task({ message: 'Found 7 clips' })), none, { clipCount: 3 }).clips).toBe('3 clips');
    expect(cardResults(projectItem(task({ message: 'Done' })), none).clips).toBe('—');
    expect(cardResults(projectItem(task({ message: 'no game sessions detected' })), none).clips).toBe('0 clips');
    expect(cardResults(projectItem(task({ message: 'Found 1 clip' })), none).clips).toBe('1 clip');
    // Statistics that count no clips tell the card there is nothing to review.
    expect(cardPresentation(projectItem(task({ status: 'completed', message: 'Task complete' })), none, false, 0))
      .toMatchObject({ overlay: 'No clips', meta: 'No highlight moments were found · No clips were made' });
  });

  it('source note and sizes', () => {
    expect(sourceNote({ sourceDurationSec: 3725.4, sourceSizeBytes: 1536 })).toBe('Local · 1:02:05 · 1.5 KB');
    expect(sourceNote(undefined)).toBe('Local source');
    expect([formatSize(999), formatSize(10 * 1024 * 1024), formatSize(1.25 * 1024 ** 3)]).toEqual(['999 B', '10 MB', '1.3 GB']);
  });
});

describe('listing', () => {
  it('orders newest first by updatedAt, seconds or milliseconds; timeless tasks last; hides other users cloud tasks', () => {
    const tasks = [
      task({ localId: 'none', updatedAt: '', createdAt: '' }),
      task({ localId: 'old', updatedAt: '100' }),
      task({ localId: 'ms', updatedAt: String(200_000 * 1000 * 1000) }),
      task({ localId: 'iso', updatedAt: '2030-01-01T00:00:00Z' }),
      task({ localId: 'cloud-other', llmMode: 'tarnelcloud', userId: 'b' }),
      task({ localId: 'cloud-mine', llmMode: 'tarnelcloud', userId: 'a', updatedAt: '150' }),
    ];
    const ids = listProjects(tasks, { hasConfig: true, authenticated: true, configUserId: 'a' }).map((i) => i.id);
    expect(ids).toEqual(['ms', 'iso', 'cloud-mine', 'old', 'none']);
  });
});

describe('a failed card', () => {
  it.each<[string, Partial<ClipTask>, string | null | undefined, boolean]>([
    ['an unreadable source says so and offers no continue',
      { status: 'failed', error: 'audio extraction failed: -4 (the file is not a readable video)' },
      'Quorvane could not read this video: it may be damaged or in a format it cannot open. Check that it plays, then add a working copy as a new project.', false],
    ['frames that cannot be decoded count as unreadable too',
      { status: 'failed', error: 'analysis frame extraction failed: -6 (its video cannot be decoded)' },
      'Quorvane could not read this video: it may be damaged or in a format it cannot open. Check that it plays, then add a working copy as a new project.', false],
    ['a missing source can be put back and continued',
      { status: 'failed', error: 'audio extraction failed: -3 (the file was not found)' },
      'The video file was not found. Put it back where it was, then continue the task.', true],
    ['a text for the user is kept as it is', { status: 'failed', error: 'Whisper model required' }, 'Whisper model required', true],
    ['a paused task continues', { status: 'interrupted', error: null }, null, true],
    ['a completed task has nothing to continue', { status: 'completed' }, undefined, false],
  ])('%s', (_name, over, error, canContinue) => {
    const item = projectItem(task(over));
    expect(item.error).toBe(error);
    expect(item.canContinue).toBe(canContinue);
  });
});
