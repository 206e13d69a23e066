// Cover frames remembered for the session: localId -> three image paths
// ("" for a missing frame), the 48 most recently written projects.
export const COVER_MEMORY_LIMIT = 48;
export type CoverSlots = [string, string, string];

const memory = new Map<string, CoverSlots>();

export function recallCover(localId: string): CoverSlots | undefined {
  return memory.get(localId);
}

export function rememberCover(localId: string, slots: CoverSlots): void {
  memory.delete(localId);
  memory.set(localId, slots);
  while (memory.size > COVER_MEMORY_LIMIT) memory.delete(memory.keys().next().value as string);
}

export function forgetCover(localId: string): void {
  memory.delete(localId);
}

export function coverSlots(answer: ReadonlyArray<{ key: string; path?: string | null }>): CoverSlots {
  const slots: CoverSlots = ['', '', ''];
  for (const item of answer) {
    const match = /^project-cover-([012])$/.exec(item.key);
    if (match && item.path) slots[Number(match[1])] = item.path;
  }
  return slots;
}

export function clearCoverMemoryForTests(): void {
  memory.clear();
}
