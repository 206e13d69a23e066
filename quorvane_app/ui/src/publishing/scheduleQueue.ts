// The clips of one schedule: their order, the clip on show, their content
// and each post's edits. Every change is one action of a pure reducer.
import { useReducer } from 'react';
import {
  customTimeKey, dateField, localInstant, overrideKey, timeField, type PlannedPost, type PostContent, type SchedulableClip,
} from './planning';

export type ScheduleQueue = {
  queue: SchedulableClip[];
  activeId: string | null;
  // Each clip's own content; `overrides` holds one account's edit of a clip's.
  contents: Record<string, PostContent>;
  overrides: Record<string, PostContent>;
  customTimes: Record<string, string>;
  // The clips ticked in a picker, applied to the queue by `select`.
  picked: Set<string>;
};

export type ScheduleQueueAction =
  | { type: 'open'; clips: readonly SchedulableClip[]; preselectedIds?: readonly string[] }
  | { type: 'select'; clips: readonly SchedulableClip[]; ids: ReadonlySet<string> }
  | { type: 'move'; fromId: string; toId: string }
  | { type: 'remove'; id: string }
  | { type: 'activate'; id: string }
  | { type: 'pick'; ids: Set<string> }
  | { type: 'toggle-pick'; id: string }
  | { type: 'edit'; post: PlannedPost; patch: Partial<PostContent> }
  | { type: 'time'; post: PlannedPost; field: 'date' | 'time'; value: string }
  | { type: 'restore-time'; post: PlannedPost }
  | { type: 'restore-all-times' };

export const EMPTY_QUEUE: ScheduleQueue = { queue: [], activeId: null, contents: {}, overrides: {}, customTimes: {}, picked: new Set() };

// The clip on show stays while it is queued, else the first queued one.
function keepActive(state: ScheduleQueue, queue: SchedulableClip[]): ScheduleQueue {
  const activeId = queue.some((c) => c.id === state.activeId) ? state.activeId : queue[0]?.id ?? null;
  return { ...state, queue, activeId };
}

export function scheduleQueueReducer(state: ScheduleQueue, action: ScheduleQueueAction): ScheduleQueue {
  switch (action.type) {
    case 'open': {
      const wanted = new Set(action.preselectedIds ?? []);
      const queue = wanted.size ? action.clips.filter((c) => wanted.has(c.id)) : [...action.clips];
      return {
        queue,
        activeId: queue[0]?.id ?? null,
        contents: Object.fromEntries(action.clips.map((c) => [c.id, { title: c.title, description: c.description, tags: [] }])),
        overrides: {},
        customTimes: {},
        picked: new Set(queue.map((c) => c.id)),
      };
    }
    case 'select': {
      const kept = state.queue.filter((c) => action.ids.has(c.id));
      const added = action.clips.filter((c) => action.ids.has(c.id) && !kept.includes(c));
      return keepActive(state, [...kept, ...added]);
    }
    case 'move': {
      const from = state.queue.findIndex((c) => c.id === action.fromId);
      const to = state.queue.findIndex((c) => c.id === action.toId);
      if (action.fromId === action.toId || from < 0 || to < 0) return state;
      const queue = [...state.queue];
      const [moved] = queue.splice(from, 1);
      queue.splice(to, 0, moved);
      return { ...state, queue };
    }
    case 'remove':
      return keepActive(state, state.queue.filter((c) => c.id !== action.id));
    case 'activate':
      return { ...state, activeId: action.id };
    case 'pick':
      return { ...state, picked: action.ids };
    case 'toggle-pick': {
      const picked = new Set(state.picked);
      if (picked.has(action.id)) picked.delete(action.id); else picked.add(action.id);
      return { ...state, picked };
    }
    case 'edit': {
      const { post, patch } = action;
      const key = overrideKey(post.destination.accountId, post.clip.id);
      const base = state.overrides[key] ?? state.contents[post.clip.id] ?? { title: post.clip.title, description: post.clip.description, tags: [] };
      return { ...state, overrides: { ...state.overrides, [key]: { ...base, ...patch } } };
    }
    case 'time': {
      const { post, field, value } = action;
      const at = localInstant(field === 'date' ? value : dateField(post.scheduledAt), field === 'time' ? value : timeField(post.scheduledAt));
      if (!at) return state;
      return { ...state, customTimes: { ...state.customTimes, [customTimeKey(post.destination.channelId, post.clip.id)]: at.toISOString() } };
    }
    case 'restore-time': {
      const customTimes = { ...state.customTimes };
      delete customTimes[customTimeKey(action.post.destination.channelId, action.post.clip.id)];
      return { ...state, customTimes };
    }
    case 'restore-all-times':
      return { ...state, customTimes: {} };
  }
}

export function useScheduleQueue() {
  return useReducer(scheduleQueueReducer, EMPTY_QUEUE);
}
