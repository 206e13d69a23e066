import { describe, expect, it } from 'vitest';
import type { ClipRenderState, ClipTask } from '../shared/records';
import {
  cardPresentation, cardResults, categoryOf, formatSize, listProjects, pageButtons, projectItem, renderCounts,
  sourceNote, StepRates, timeLeftLabel,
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

describe('time left from the step rate', () => {
  const now = 1_000_000_000_000;
  const createdLongAgo = String((now - 600_000) / 1000);

  // The evidence step of a long analysis: 60 thumbnails at about 6 s each
  // moved the card from 95 % to 98.5 % while the whole-task average made the
  // time left grow from 1 to 11 minutes.
  it('never grows while a slow last step advances steadily', () => {
    let clock = now;
    const rates = new StepRates(() => clock);
    const labels: string[] = [];
    const minutes: number[] = [];
    for (let clip = 1; clip <= 30; clip += 1) {
      clock = now + clip * 12_000;
      const progress = 0.95 + (0.035 * (clip - 1)) / 30;
      const running = task({ localId: 'slow', status: 'running', progress, message: `Refining clip evidence ${clip}/30`, createdAt: createdLongAgo });
      const label = timeLeftLabel(running, { sourceDurationSec: 210 }, clock, rates);
      labels.push(label);
      const m = /~(\d+)h (\d+)m left/.exec(label);
      if (m) minutes.push(Number(m[1]) * 60 + Number(m[2]));
    }
    expect(minutes.length).toBe(30);
    // The first label of the step is still the whole-task estimate; from the
    // step's second sample on the time left only shrinks.
    for (let i = 2; i < minutes.length; i += 1) expect(minutes[i]).toBeLessThanOrEqual(minutes[i - 1]);
    // 0.035 per 348 s, 0.0163 left after the last clip: about 2.7 minutes.
    expect(labels.at(-1)).toBe('~0h 3m left');
  });

  it('counts down between samples and restarts its measurement in a new step', () => {
    let clock = now;
    const rates = new StepRates(() => clock);
    const at = (progress: number, message: string, t: number) => {
      clock = t;
      return timeLeftLabel(task({ localId: 'x', status: 'running', progress, message, createdAt: createdLongAgo }), undefined, t, rates);
    };
    expect(at(0.2, 'Transcribing audio chunk 1/9', now)).toBe('~0h 40m left');  // whole-task average: 600 s for 0.2
    expect(at(0.3, 'Transcribing audio chunk 2/9', now + 50_000)).toBe('~0h 6m left');  // 0.1 in 50 s: 350 s
    expect(at(0.3, 'Transcribing audio chunk 2/9', now + 170_000)).toBe('~0h 4m left');  // 350 s - 120 s
    expect(at(0.4, 'Extracting 1 FPS 360p frames from source video', now + 240_000)).not.toBe('~0h 5m left');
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
