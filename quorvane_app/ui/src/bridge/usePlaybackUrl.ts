import { useEffect, useState } from 'react';
import { errorTextForLog } from '../lib/errors';
import { log, playbackUrl } from './shell';

// The playable URLs of local media files, keyed by path; a path is missing
// until its URL arrives, and stays missing when the shell refuses it.
export function usePlaybackUrls(paths: readonly string[], source: string): ReadonlyMap<string, string> {
  const [urls, setUrls] = useState<ReadonlyMap<string, string>>(new Map());
  const key = [...new Set(paths.filter(Boolean))].sort().join('\n');
  useEffect(() => {
    if (!key) return;
    let gone = false;
    for (const path of key.split('\n')) {
      playbackUrl(path).then(
        (url) => {
          if (gone || !url) return;
          setUrls((now) => (now.get(path) === url ? now : new Map(now).set(path, url)));
        },
        (error: unknown) => {
          if (!gone) log('warn', source, 'local media cannot be played', errorTextForLog(error));
        },
      );
    }
    return () => { gone = true; };
  }, [key, source]);
  return urls;
}

export function usePlaybackUrl(path: string, source: string): string {
  return usePlaybackUrls(path ? [path] : [], source).get(path) ?? '';
}
