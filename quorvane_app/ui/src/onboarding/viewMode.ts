import { useEffect, useState } from 'react';
import { readStored, writeStored } from '../lib/storage';

export type ViewMode = 'grid' | 'list';

export function storedViewMode(key: string, fallback: ViewMode): ViewMode {
  const stored = readStored(key);
  return stored === 'grid' || stored === 'list' ? stored : fallback;
}

// The grid/list choice of one page, remembered across restarts.
export function useViewModePreference(key: string, fallback: ViewMode = 'grid'): [ViewMode, (mode: ViewMode) => void] {
  const [mode, setMode] = useState<ViewMode>(() => storedViewMode(key, fallback));
  useEffect(() => {
    writeStored(key, mode);
  }, [key, mode]);
  return [mode, setMode];
}
