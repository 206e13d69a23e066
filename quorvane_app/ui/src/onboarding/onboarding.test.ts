import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { stubPage } from '../test/memoryStorage';
import { getOnboarding, ONBOARDING_KEY, ONBOARDING_V1_KEY, resetOnboardingForTests, updateOnboarding } from './state';
import { storedViewMode } from './viewMode';
import { displayFileName, progressFraction, recognitionModeLabel, statusLabel, strategyLabel } from '../shared/taskLabels';
import { coachLayout } from './TargetCoach';
import { clearCoverMemoryForTests, coverSlots, coverStage, recallCover, rememberCover } from '../library/coverMemory';

beforeEach(() => resetOnboardingForTests());
afterEach(() => vi.unstubAllGlobals());

describe('onboarding state', () => {
  it('migrates a v1 record and writes v2 at the next update', () => {
    const storage = stubPage();
    storage.set(ONBOARDING_V1_KEY, JSON.stringify({ version: 1, status: 'active', sampleOpened: true, coachDismissed: true }));
    expect(getOnboarding()).toMatchObject({ status: 'active', sampleProjectOpened: true, sampleCoachDismissed: true,
      sampleInstalled: false, ownVideoSelected: false, computeChoice: null });
    updateOnboarding({ sampleInstalled: true });
    expect(JSON.parse(storage.get(ONBOARDING_KEY)!)).toMatchObject({ version: 2, status: 'active', sampleInstalled: true });
  });

  it.each([
    ['completes when both steps are done', 'active', {}, 'completed'],
    ['skipped stays skipped without an explicit status', 'skipped', {}, 'skipped'],
    ['an explicit status leaves skipped', 'skipped', { status: 'active' as const }, 'completed'],
  ])('%s', (_name, status, extra, expected) => {
    const storage = stubPage();
    storage.set(ONBOARDING_KEY, JSON.stringify({ version: 2, status, ownVideoSelected: true }));
    expect(updateOnboarding({ sampleEditorOpened: true, ...extra }).status).toBe(expected);
  });

  it('unreadable storage gives the initial state; view mode falls back', () => {
    const storage = stubPage();
    storage.set(ONBOARDING_KEY, '{');
    expect(getOnboarding().status).toBe('not_started');
    storage.set('quorvane.projects-view', 'grid');
    expect(storedViewMode('quorvane.projects-view', 'list')).toBe('grid');
    storage.set('quorvane.projects-view', 'tiles');
    expect(storedViewMode('quorvane.projects-view', 'list')).toBe('list');
  });
});

describe('shared task labels', () => {
  it('labels', () => {
    expect([strategyLabel('rolling_window'), strategyLabel('custom_x'), strategyLabel(undefined)])
      .toEqual(['Rolling window (global skim)', 'custom_x', 'Unknown strategy']);
    expect(['provider', 'cloud', 'local', undefined].map(recognitionModeLabel)).toEqual(['Custom', 'Tarnel Cloud', 'Local', 'Local']);
    expect(['running', 'interrupted', 'unsupported_content'].map(statusLabel)).toEqual(['Analyzing', 'Paused', 'unsupported_content']);
    expect([progressFraction({ status: 'x', progress: { percentage: 150 } }), progressFraction({ status: 'running' }),
      progressFraction({ status: 'completed', progress: null })]).toEqual([1, 0.5, 1]);
    expect([displayFileName('C:\\v\\a.mp4'), displayFileName('/v/dir/'), displayFileName(null, 'f.mov'), displayFileName('')])
      .toEqual(['a.mp4', '/v/dir/', 'f.mov', 'Unknown file']);
  });
});

describe('cover memory', () => {
  it('fills slots by key and keeps the 48 most recently written projects', () => {
    clearCoverMemoryForTests();
    expect(coverSlots([{ key: 'project-cover-2', path: '/c2' }, { key: 'project-cover-0', path: '/c0' }, { key: 'other', path: '/x' }]))
      .toEqual(['/c0', '', '/c2']);
    for (let i = 0; i < 49; i += 1) rememberCover(`p${i}`, ['a', '', '']);
    expect(recallCover('p0')).toBeUndefined();
    expect(recallCover('p48')).toEqual(['a', '', '']);
  });

  it('a poster made while the analysis ran does not stand for the finished cover', () => {
    clearCoverMemoryForTests();
    rememberCover('t', ['/poster', '', ''], coverStage('running'));
    expect(recallCover('t', coverStage('running'))).toEqual(['/poster', '', '']);
    expect(recallCover('t', coverStage('completed'))).toBeUndefined();
    rememberCover('t', ['/a', '/b', '/c'], coverStage('completed'));
    expect(recallCover('t', 'final')).toEqual(['/a', '/b', '/c']);
  });
});

describe('target coach layout', () => {
  it.each([
    ['a target near the right edge keeps the panel 24 px inside', { left: 1200, top: 100, width: 60, height: 40, bottom: 140 },
      { left: 1280 - 340 - 24, top: 154, width: 340 }],
    ['a target near the bottom keeps the panel above the edge', { left: 10, top: 760, width: 60, height: 30, bottom: 790 },
      { left: 24, top: 800 - 190, width: 340 }],
  ])('%s', (_name, box, panel) => {
    const layout = coachLayout(box, { width: 1280, height: 800 });
    expect(layout.panel).toEqual(panel);
    expect(layout.ring).toEqual({ left: box.left - 5, top: box.top - 5, width: box.width + 10, height: box.height + 10 });
  });
});
