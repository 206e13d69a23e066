import { describe, expect, it } from 'vitest';
import type { ClipRenderState, ClipTask } from '../shared/records';
import {
  cardPresentation, cardResults, categoryOf, formatSize, listProjects, pageButtons, projectItem, renderCounts,
  sourceNote, timeLeftLabel,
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
