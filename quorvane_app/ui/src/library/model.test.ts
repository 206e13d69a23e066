import { describe, expect, it } from 'vitest';
import type { ClipRenderState, ClipTask } from '../shared/records';
import {
  cardPresentation, cardResults, categoryOf, formatSize, listProjects, pageButtons, projectItem, renderCounts,
  sourceNote, TimeLeftTracker, timeLeftLabel,
} from './model';

const task = (over: Partial<ClipTask>): ClipTask => ({
  localId: 'L', userId: 'u', serverUrl: '', status: 'queued', progress: 0, message: '', sourceVideoPath: '/v/game.mp4',
  previewVideoPath: '', createdAt: '100', updatedAt: '100', ...over,
});
const render = (status: string, progress = 0): ClipRenderState => ({ localId: 'L', clipId: status, status, progress, updatedAt: '1' });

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

describe('time left from the pace of the running stage', () => {
  const start = 1_000_000_000_000;
  // What the library sees: seconds after the start, progress, message; a
  // step of progress 'ask' only asks for the label at that time.
  type Step = [number, number | 'ask', string?];
  const run = (steps: Step[], createdAt = String(start / 1000)) => {
    let clock = start;
    const tracker = new TimeLeftTracker(() => clock);
    let current = task({ localId: 'run', status: 'running', createdAt });
    return steps.map(([t, progress, message]) => {
      clock = start + t * 1000;
      if (progress !== 'ask') current = { ...current, progress, message: message ?? current.message };
      return timeLeftLabel(current, start, tracker);
    });
  };
  const scoring = (from: number, to: number, everyS: number, t0 = 0): Step[] =>
    Array.from({ length: to - from + 1 }, (_, k) => [t0 + k * everyS, 0.76 + 0.01 * (from + k), `Scoring highlight candidates ${from + k}/13`]);

  it.each<[string, Step[], string[]]>([
    // 0.01 every 30 s: the rest at the same pace, counting down between reports.
    ['steady', [...scoring(0, 2, 30), [75, 'ask'], ...scoring(3, 4, 30, 90)],
      ['Estimating time left…', '~12m left', '~11m left', '~11m left', '~11m left', '~10m left']],
    // Seen first at 60 % a day after it was made: its age says nothing.
    ['a resumed task', [[0, 0.6, 'Localizing event timelines 5-6/10'], [20, 0.62, 'Localizing event timelines 7-8/10']],
      ['Estimating time left…', '~7m left']],
    // No report for ten minutes where one came every 30 s: the wait slows the pace.
    ['a stall', [...scoring(0, 4, 30), [150, 'ask'], [750, 'ask']],
      ['Estimating time left…', '~12m left', '~11m left', '~11m left', '~10m left', '~10m left', '~1h 0m left']],
    // Transcription's quick pace says nothing of the language model's.
    ['a new stage', [[0, 0.08, 'Transcribing audio chunk 1/5'], [10, 0.13, 'Transcribing audio chunk 3/5'],
      [20, 0.59, 'Localizing event timelines 1-2/10'], [140, 0.606, 'Localizing event timelines 3-4/10']],
      ['Estimating time left…', '~3m left', 'Estimating time left…', '~50m left']],
    ['progress that goes back is a new run', [...scoring(0, 2, 30), [90, 0.1, 'Scoring highlight candidates 1/13']],
      ['Estimating time left…', '~12m left', '~11m left', 'Estimating time left…']],
    ['reports closer than 5 s tell no pace', [[0, 0.2, 'Extracting frames 10%'], [1, 0.3, 'Extracting frames 40%']],
      ['Estimating time left…', 'Estimating time left…']],
    ['capped at a day', [[0, 0.01, 'Identifying game segments 1/9'], [3600, 0.011, 'Identifying game segments 2/9']],
      ['Estimating time left…', '~24h left']],
  ])('%s', (_name, steps, expected) => {
    expect(run(steps)).toEqual(expected);
  });

  // A 38-minute analysis on a CPU: quick preparation, then the language
  // model's stages, each at its own pace (seconds, progress from and to, reports).
  it('follows a long analysis within a factor of two once the model stages run', () => {
    const stages: Array<[string, number, number, number, number]> = [
      ['Transcribing audio chunk', 60, 0.08, 0.18, 6], ['Extracting 1 FPS 360p frames', 60, 0.18, 0.32, 10],
      ['Identifying game segments', 300, 0.36, 0.45, 6], ['Localizing event timelines', 900, 0.59, 0.75, 8],
      ['Scoring highlight candidates', 700, 0.76, 0.89, 7], ['Refining clip evidence', 240, 0.9, 0.99, 10],
    ];
    const total = stages.reduce((sum, [, seconds]) => sum + seconds, 0);
    const steps: Step[] = [];
    const model: boolean[] = [];
    let t = 0;
    for (const [text, seconds, from, to, reports] of stages) {
      for (let k = 0; k <= reports; k += 1) {
        steps.push([t + (seconds * k) / reports, from + ((to - from) * k) / reports, `${text} ${k}/${reports}`]);
        model.push(from >= 0.36);
      }
      t += seconds;
    }
    const labels = run(steps);
    labels.forEach((label, i) => {
      expect(label).not.toMatch(/0h/);
      const minutes = /~(?:(\d+)h )?(\d+)m left/.exec(label);
      const real = (total - (steps[i][0] as number)) / 60;
      if (!model[i] || !minutes || real < 10) return;
      const shown = Number(minutes[1] ?? 0) * 60 + Number(minutes[2]);
      expect(shown / real, `${steps[i][2]}: ${label}, ${real.toFixed(1)} min in truth`).toBeGreaterThanOrEqual(0.5);
      expect(shown / real, `${steps[i][2]}: ${label}, ${real.toFixed(1)} min in truth`).toBeLessThanOrEqual(2);
    });
    expect(labels.filter((label) => label !== 'Estimating time left…').length).toBeGreaterThan(steps.length / 2);
  });

  it('the first screen, without a tracker, gives no figure', () => {
    expect(timeLeftLabel(task({ status: 'running', progress: 0.5, createdAt: '1' }), start)).toBe('Estimating time left…');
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
      'No clips', 'No gameplay was found in this video · No clips were made', 'attention'],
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
    // The back end sends an unknown figure as null.
    expect(sourceNote({ clipCount: null, sourceDurationSec: null, sourceSizeBytes: 1536 })).toBe('Local · 1.5 KB');
    expect(sourceNote({ clipCount: 2, sourceDurationSec: null, sourceSizeBytes: null })).toBe('Local source');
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
