import { describe, expect, it } from 'vitest';
import { appendToast, buildToast, toastDuration, type Toast, type ToastOptions } from './toasts';

describe('toast durations', () => {
  it.each<[ToastOptions, number]>([
    [{ title: 't', tone: 'success' }, 3200],
    [{ title: 't', tone: 'info' }, 4200],
    [{ title: 't' }, 4200],
    [{ title: 't', tone: 'warning' }, 6500],
    [{ title: 't', tone: 'error' }, 0],
    [{ title: 't', tone: 'success', persistent: true }, 0],
    [{ title: 't', tone: 'error', durationMs: 5000 }, 5000],
  ])('%j lasts %i ms', (options, expected) => {
    expect(toastDuration(options)).toBe(expected);
  });

  it('ids carry the time and a running counter', () => {
    const a = buildToast({ title: 'a' }, 1000);
    const b = buildToast({ title: 'b' }, 1000);
    expect(a.id).toMatch(/^feedback-1000-\d+$/);
    expect(Number(b.id.split('-')[2])).toBe(Number(a.id.split('-')[2]) + 1);
  });
});

describe('toast eviction beyond five', () => {
  const make = (title: string, durationMs: number): Toast => ({ id: title, tone: 'info', title, durationMs });
  const fill = (durations: number[]) => durations.reduce<Toast[]>((list, d, i) => appendToast(list, make(`t${i}`, d)), []);
  const titles = (list: Toast[]) => list.map((t) => t.title);

  it.each([
    ['sixth auto toast removes the oldest auto one', [4200, 4200, 4200, 4200, 4200], 4200, ['t1', 't2', 't3', 't4', 'new']],
    ['sixth persistent toast among persistent ones removes the oldest', [0, 0, 0, 0, 0], 0, ['t1', 't2', 't3', 't4', 'new']],
    ['an auto toast is evicted before older persistent ones', [0, 0, 4200, 0, 0], 0, ['t0', 't1', 't3', 't4', 'new']],
    ['a new auto toast among five persistent ones is dropped itself', [0, 0, 0, 0, 0], 3200, ['t0', 't1', 't2', 't3', 't4']],
  ])('%s', (_name, existing, newDuration, expected) => {
    expect(titles(appendToast(fill(existing as number[]), make('new', newDuration as number)))).toEqual(expected);
  });
});
