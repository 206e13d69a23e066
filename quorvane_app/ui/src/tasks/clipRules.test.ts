import { describe, expect, it, vi } from 'vitest';
import type { ClipRenderState } from '../shared/records';
import {
  autoRenderSelection, bundleSessions, clipDescription, clipIdOf, clipLifecycle, clipTitle, highlightKey, keyframeTime, percentScore,
  segmentFor, shareCopyOf, shareCopyText, timeText, type Highlight,
} from './clipRules';
import {
  allSelected, entriesOf, itemsToRequest, nextPageSize, pruneSelection, readSortOrder, runThumbnailBatches, sortClips,
  summaryLine, thumbnailItems, ThumbnailMemory, toggleSelectAll, PAGE_STEP,
} from './clipPage';

const state = (status: string, over: Partial<ClipRenderState> = {}): ClipRenderState => ({
  localId: 'L', clipId: 'c', status, progress: 0.5, outputPath: '/t/rendered-clips/c/master.mp4', error: null, updatedAt: 'u1', ...over,
});
const withSource = { sourceAvailable: true, localProject: true, editorAvailable: true };
const noSource = { sourceAvailable: false, localProject: true, editorAvailable: true };

describe('clip lifecycle', () => {
  it.each([
    ['no state', null, withSource, 'original', 'original', 'Original', true, 'source'],
    ['queued', state('queued'), withSource, 'rendering', 'queued', 'Queued', false, 'source'],
    ['rendering', state('rendering'), withSource, 'rendering', 'rendering', 'Rendering', false, 'source'],
    ['ready', state('ready'), withSource, 'rendered', 'rendered', 'Ready to publish', false, 'master'],
    ['ready, source gone', state('ready'), noSource, 'rendered', 'rendered', 'Ready · source missing', false, 'master'],
    ['ready with blank output', state('ready', { outputPath: '  ' }), withSource, 'original', 'original', 'Original', true, 'source'],
    ['stale with master', state('stale'), withSource, 'rendered', 'needs-render', 'Edits ready to render', true, 'master'],
    ['stale without output', state('stale', { outputPath: '', error: ' edit changed ' }), withSource, 'original', 'needs-render', 'Needs render', true, 'source'],
    ['failed', state('failed', { outputPath: '', error: 'encoder died' }), withSource, 'original', 'render-failed', 'Render failed', true, 'source'],
    ['no source', null, noSource, 'original', 'source-missing', 'Source missing', false, 'none'],
  ] as const)('%s', (_name, s, flags, collection, status, label, canRender, preview) => {
    const l = clipLifecycle(s, flags);
    expect([l.collection, l.status, l.label, l.canRender, l.previewSource]).toEqual([collection, status, label, canRender, preview]);
  });

  it('carries error texts, export flags and blocking reasons', () => {
    expect(clipLifecycle(state('stale', { outputPath: '', error: ' edit changed ' }), withSource).description).toBe('edit changed');
    expect(clipLifecycle(state('failed', { error: '' }), withSource).description).toBe('The last render did not complete.');
    expect(clipLifecycle(state('failed', { error: 'Failed to create /clips/a: Read-only file system (os error 30)' }), withSource)
      .description).toBe('The folder is read-only, so nothing could be written there. Choose a folder you can write to and try again.');
    const ready = clipLifecycle(state('ready', { outputPath: ' /m.mp4 ' }), withSource);
    expect([ready.masterPath, ready.canExportMaster, ready.canPublish, ready.blockingReason]).toEqual(['/m.mp4', true, true, null]);
    expect(clipLifecycle(state('queued'), withSource).blockingReason).toBe('Rendering is already in progress.');
    expect(clipLifecycle(null, noSource).blockingReason).toBe('Original recording is missing.');
    expect(clipLifecycle(state('rendering', { progress: 7 }), withSource).progress).toBe(1);
    expect(clipLifecycle(state('rendering', { progress: Number.NaN }), withSource).progress).toBe(0);
    expect(clipLifecycle(null, { ...withSource, localProject: false }).canRender).toBe(false);
    expect(clipLifecycle(null, { ...withSource, editorAvailable: false }).canEdit).toBe(false);
  });
});

describe('clip identity, scores and texts', () => {
  it.each([
    [{ id: ' a7 ' }, 4, 'a7', ' a7 '],
    [{}, 4, 'clip-005', '0-0-4'],
    [{ start_sec: 3.5, end_sec: 9 }, 11, 'clip-012', '3.5-9-11'],
    [{ id: '' }, 119, 'clip-120', ''],
  ])('ids of %j at %i', (h, i, clipId, key) => {
    expect(clipIdOf(h, i)).toBe(clipId);
    expect(highlightKey(h, i)).toBe(key);
  });

  it.each([[{ score: 0.95 }, 95], [{ score: 0.4 }, 40], [{ score: 88 }, 88], [{ highlight_score: 0.731 }, 73], [{}, 0]])(
    'score %j is %i percent', (h, pct) => expect(percentScore(h)).toBe(pct));

  it.each([[5, '0:05'], [760, '12:40'], [4503, '75:03'], [-3, '0:00'], [59.6, '1:00']])('time %d is %s', (s, t) => expect(timeText(s)).toBe(t));

  it('titles, descriptions and keyframes', () => {
    expect(clipTitle({ title: ' T ' }, 0)).toBe('T');
    expect(clipTitle({ reason: 'r'.repeat(61), highlight_type: 'team_fight' }, 0)).toBe('Team fight highlight');
    expect(clipTitle({ highlight_type: 'big_play' }, 0)).toBe('big play');
    expect(clipTitle({}, 6)).toBe('Highlight 007');
    expect(clipDescription({ start_sec: 5, end_sec: 70, reason: ' triple ' })).toBe('From 0:05 to 1:10, triple');
    expect(clipDescription({})).toBe('Highlight clip');
    expect(keyframeTime({ start_sec: 10, end_sec: 10 })).toBe(10);
    expect(keyframeTime({ start_sec: 10, end_sec: 10.2 })).toBeCloseTo(10.1);
    expect(keyframeTime({ start_sec: 10, end_sec: 40 })).toBeCloseTo(10.35);
  });

  it('matches editing segments by id, close times, overlap, then index', () => {
    const segs = [{ id: 's0', start_sec: 0, end_sec: 5 }, { highlight_id: 'h1', start_sec: 50, end_sec: 60 }, { start_sec: 20.1, end_sec: 29.9 }];
    expect(segmentFor({ id: 'h1' }, 0, segs)).toBe(segs[1]);
    expect(segmentFor({ start_sec: 20, end_sec: 30 }, 0, segs)).toBe(segs[2]);
    expect(segmentFor({ start_sec: 55, end_sec: 70 }, 0, segs)).toBe(segs[1]);
    expect(segmentFor({ start_sec: 100, end_sec: 110 }, 2, segs)).toBe(segs[2]);
    expect(segmentFor({ start_sec: 100, end_sec: 110 }, 5, segs)).toBeNull();
    expect(segmentFor({}, 0, [])).toBeNull();
  });
});

describe('automatic render selection', () => {
  const many = (scores: number[]): Highlight[] => scores.map((score) => ({ score }));
  it.each([
    ['quality, one above 90', 'quality', many([0.5, 0.95, 0.4, 0.6, 0.3, 0.2, 0.1, 0.7, 0.8, 0.85]), ['clip-002', 'clip-010', 'clip-009']],
    ['quality, five above 90', 'quality', many([0.91, 0.92, 0.93, 0.94, 0.95, 0.2, 0.1, 0.3, 0.4, 0.5]), ['clip-005', 'clip-004', 'clip-003', 'clip-002', 'clip-001']],
    ['auto, five clips', 'auto', many([0.1, 0.2, 0.3, 0.4, 0.5]), ['clip-005', 'clip-004', 'clip-003']],
    ['auto, one clip', undefined, many([0.1]), ['clip-001']],
    ['auto, none', 'auto', [], []],
    ['all, ties by index', 'all', many([0.5, 0.9, 0.5]), ['clip-002', 'clip-001', 'clip-003']],
  ])('%s', (_n, strategy, hs, ids) => expect(autoRenderSelection(hs, strategy)).toEqual(ids));
});

describe('share copy', () => {
  it('normalises hashtags and cuts the title', () => {
    const copy = shareCopyOf({ share_copy: { title: 'x'.repeat(150), hashtags: ['gaming', '#gaming', ' ', '#Gaming'] } }, 0, null);
    expect(copy).toMatchObject({ hashtags: ['#gaming', '#Gaming'], source: 'ai' });
    expect(copy.title).toHaveLength(100);
    expect(shareCopyText(copy).split('\n')[0]).toHaveLength(100);
  });
  it('falls back to generated copy when only hashtags are given', () => {
    const copy = shareCopyOf({ title: 'Ace', share_copy: { hashtags: ['#x'] } }, 0, { text: 'Four down\n#Quorvane tag line' });
    expect(copy).toEqual({ title: 'Ace', description: 'Four down', hashtags: ['#Quorvane', '#Gaming', '#Highlights'], source: 'fallback' });
    expect(shareCopyText(copy)).toBe('Ace\nFour down\n#Quorvane #Gaming #Highlights');
  });
});

describe('workbench paging, sorting and selection', () => {
  const highlights: Highlight[] = Array.from({ length: 40 }, (_, i) => ({ start_sec: i * 10, end_sec: i * 10 + (i % 7) + 1, score: (i * 37) % 100 }));
  const renderingIds = new Set(['clip-040']);
  const entries = entriesOf(highlights, (id) => clipLifecycle(renderingIds.has(id) ? state('rendering') : null, withSource));

  it('pages 18, 36, 40', () => {
    const sizes = [PAGE_STEP];
    while (sizes[sizes.length - 1] < 40) sizes.push(nextPageSize(sizes[sizes.length - 1], 40));
    expect(sizes).toEqual([18, 36, 40]);
  });

  it('sorts with start-time ties and reads unknown stored orders as timeline', () => {
    expect(readSortOrder('random')).toBe('timeline');
    expect(readSortOrder('score')).toBe('score');
    const byScore = sortClips(entries, 'score').map((e) => percentScore(e.highlight));
    expect(byScore).toEqual([...byScore].sort((a, b) => b - a));
    const ties = entriesOf([{ start_sec: 9, end_sec: 12 }, { start_sec: 1, end_sec: 4 }], () => clipLifecycle(null, withSource));
    expect(sortClips(ties, 'longest').map((e) => e.clipId)).toEqual(['clip-002', 'clip-001']);
    expect(sortClips(ties, 'shortest').map((e) => e.clipId)).toEqual(['clip-002', 'clip-001']);
    expect(sortClips(ties, 'timeline').map((e) => e.clipId)).toEqual(['clip-002', 'clip-001']);
  });

  it('"Select all" takes renderable clips beyond the shown page and drops clips that start rendering', () => {
    const original = entries.filter((e) => e.lifecycle.collection === 'original');
    const selected = toggleSelectAll(sortClips(original, 'timeline'), new Set());
    expect(selected.size).toBe(39);
    expect(selected.has('clip-039')).toBe(true);
    expect(allSelected(original, selected)).toBe(true);
    expect(toggleSelectAll(original, selected).size).toBe(0);
    const later = entriesOf(highlights, (id) => clipLifecycle(id === 'clip-039' ? state('queued') : null, withSource));
    expect(pruneSelection(selected, later).has('clip-039')).toBe(false);
  });

  it('summary line counts render states and keeps the plural', () => {
    const line = summaryLine({
      highlights: [{ start_sec: 0, end_sec: 75 }], durationSec: 30, sessions: 2, statusLabel: 'Completed',
      states: [state('ready'), state('queued'), state('rendering'), state('failed')], strategyLabel: 'Balanced',
    });
    expect(line).toBe('1:15 · 1 clip · 2 game sessions · Completed · 1 rendered · 2 rendering · 1 render failed · Balanced');
    const one = summaryLine({ highlights: [], durationSec: 30, sessions: 1, statusLabel: 'Completed', states: [], strategyLabel: null });
    expect(one).toBe('0:30 · 0 clips · 1 game session · Completed');
  });

  it.each<[string, unknown[], number]>([
    ['the whole-video stand-in of a recording without gameplay', [{ start_sec: 0, end_sec: 45, is_game_video: false, fallback_session: true }], 0],
    ['detected sessions', [{ start_sec: 0, end_sec: 60, is_game_video: true }, { start_sec: 90, end_sec: 200 }], 2],
  ])('game sessions of the header: %s', (_name, sessions, count) => {
    expect(bundleSessions({ manifest: { sessions }, highlightScript: null, editingScript: null })).toHaveLength(count);
  });
});

describe('thumbnails', () => {
  const highlights: Highlight[] = Array.from({ length: 30 }, (_, i) => ({ id: `h${i}`, start_sec: i * 10, end_sec: i * 10 + 20 }));
  const entries = entriesOf(highlights, () => clipLifecycle(null, withSource));

  it('asks rendered masters at the clip offset and sources at the source time, then only what changed', () => {
    const states = new Map([['h1', state('ready', { clipId: 'h1', outputPath: '/m1.mp4' })]]);
    const items = thumbnailItems(entries.slice(0, 2), states, '/v/src.mp4', 't1');
    expect(items[0]).toMatchObject({ key: 'h0', timeSec: keyframeTime(highlights[0]), version: 'source:/v/src.mp4:t1' });
    expect(items[0].clipId).toBeUndefined();
    expect(items[1]).toMatchObject({ key: 'h1', clipId: 'h1', version: 'rendered:/m1.mp4:u1', maxDimension: 420 });
    expect(items[1].timeSec).toBeCloseTo(0.35);
    const versions = new Map([['h0', 'source:/v/src.mp4:t1'], ['h1', 'rendered:/m1.mp4:old']]);
    expect(itemsToRequest(items, { h0: '/a.jpg', h1: '/b.jpg' }, versions).map((i) => i.key)).toEqual(['h1']);
  });

  it('sends batches of 12 one after the other, logs partial failures and stops when the page moved on', async () => {
    const items = thumbnailItems(entries.slice(0, 30), new Map(), '/v/src.mp4', 't1');
    const sizes: number[] = [];
    const warn = vi.fn();
    const got: Record<string, string> = {};
    await runThumbnailBatches({
      localId: 'L', items, cancelled: () => false, warn,
      request: async (batch) => {
        sizes.push(batch.length);
        expect(batch.every((b) => !('version' in b))).toBe(true);
        return batch.map((b) => (b.key === 'h3' ? { key: b.key, error: 'decode failed' } : { key: b.key, path: `/th/${b.key}.jpg` }));
      },
      onPaths: (paths) => Object.assign(got, paths),
    });
    expect(sizes).toEqual([12, 12, 6]);
    expect(warn).toHaveBeenCalledExactlyOnceWith('clip cover batch partially failed local_id=L', 'h3: decode failed');
    expect(Object.keys(got)).toHaveLength(29);

    let calls = 0;
    await runThumbnailBatches({ localId: 'L', items, cancelled: () => calls > 0, warn, onPaths: vi.fn(), request: async (b) => { calls++; return b.map((x) => ({ key: x.key, path: 'p' })); } });
    expect(calls).toBe(1);
  });

  it('remembers at most 10 projects, newest kept', () => {
    const memory = new ThumbnailMemory();
    for (let i = 0; i < 11; i++) memory.merge(`p${i}`, { k: `/t${i}.jpg` });
    memory.merge('p1', { j: '/j.jpg' });
    expect(memory.ids()).toHaveLength(10);
    expect(memory.ids()).not.toContain('p0');
    expect(memory.ids().at(-1)).toBe('p1');
    expect(memory.get('p1')).toEqual({ k: '/t1.jpg', j: '/j.jpg' });
  });
});
