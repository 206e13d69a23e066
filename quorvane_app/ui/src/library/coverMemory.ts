// Cover frames remembered for the session: localId -> three image paths
// ("" for a missing frame), the 48 most recently written projects.
export const COVER_MEMORY_LIMIT = 48;
export type CoverSlots = [string, string, string];

// A cover made while the analysis runs is a poster of the source; the one
// made after it has the highlight frames. A remembered cover serves only the
// stage it was made for, so a finished analysis asks again.
export type CoverStage = 'early' | 'final';
export function coverStage(status: string): CoverStage {
  return status === 'completed' ? 'final' : 'early';
}

const memory = new Map<string, { slots: CoverSlots; stage: CoverStage }>();

export function recallCover(localId: string, stage: CoverStage = 'final'): CoverSlots | undefined {
  const kept = memory.get(localId);
  return kept && kept.stage === stage ? kept.slots : undefined;
}

export function rememberCover(localId: string, slots: CoverSlots, stage: CoverStage = 'final'): void {
  memory.delete(localId);
  memory.set(localId, { slots, stage });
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
