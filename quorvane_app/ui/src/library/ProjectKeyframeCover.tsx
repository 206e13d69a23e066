// A project card's cover: up to three keyframes made by the back end when the
// card first comes near the visible area, remembered for the session.
import { memo, useEffect, useRef, useState } from 'react';
import { assetUrl, invoke, isDesktopShell } from '../bridge/shell';
import { displayErrorText } from '../lib/errors';
import { log } from '../lib/log';
import type { ClipTask } from '../shared/records';
import { coverSlots, coverStage, forgetCover, recallCover, rememberCover, type CoverSlots } from './coverMemory';

const EMPTY: CoverSlots = ['', '', ''];

function Cover({ localTask }: { localTask: ClipTask }) {
  const localId = localTask.localId;
  const stage = coverStage(localTask.status);
  const element = useRef<HTMLDivElement>(null);
  const [visible, setVisible] = useState(false);
  const [paths, setPaths] = useState<CoverSlots>(() => recallCover(localId, stage) ?? EMPTY);
  const [failed, setFailed] = useState(false);
  const shownFor = useRef(localId);

  useEffect(() => {
    const remembered = recallCover(localId, stage);
    // The frames shown so far stay until the new ones come.
    if (remembered) setPaths(remembered);
    else if (shownFor.current !== localId) setPaths(EMPTY);
    shownFor.current = localId;
    if (remembered || typeof IntersectionObserver === 'undefined' || !element.current) {
      setVisible(true);
      return;
    }
    setVisible(false);
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          setVisible(true);
          observer.disconnect();
        }
      },
      { rootMargin: '320px' },
    );
    observer.observe(element.current);
    return () => observer.disconnect();
  }, [localId, stage]);

  useEffect(() => {
    if (!visible || recallCover(localId, stage) || !isDesktopShell()) return;
    let gone = false;
    setFailed(false);
    invoke('ensure_project_cover_thumbnails', { localId }).then(
      (answer) => {
        if (gone) return;
        const items = answer ?? [];
        const failures = items.filter((i) => i.error);
        if (failures.length) {
          log('warn', 'thumbnail', `project cover partially failed local_id=${localId}`,
            failures.map((i) => `${i.key}: ${i.error}`).join('\n'));
        }
        const slots = coverSlots(items);
        if (slots.some(Boolean)) rememberCover(localId, slots, stage);
        setPaths(slots);
        setFailed(!slots.some(Boolean));
      },
      (error) => {
        if (gone) return;
        log('warn', 'thumbnail', `project cover unavailable local_id=${localId}`, displayErrorText(error));
        setFailed(true);
      },
    );
    return () => {
      gone = true;
    };
  }, [visible, localId, stage]);

  const onImageError = (slot: number) => {
    const path = paths[slot];
    log('warn', 'thumbnail', `project cover image failed to load local_id=${localId}`, path);
    const filled = paths.filter(Boolean).length;
    if (filled <= 1) {
      forgetCover(localId);
      setPaths(EMPTY);
      setFailed(true);
      return;
    }
    const next = [...paths] as CoverSlots;
    next[slot] = '';
    setPaths(next);
    if (recallCover(localId, stage)) rememberCover(localId, next, stage);
  };

  const filled = paths.filter(Boolean);
  let body;
  if (filled.length === 0) {
    body = [0, 1, 2].map((i) => <div key={i} className="cover-frame empty" />);
  } else if (filled.length === 1) {
    const slot = paths.findIndex(Boolean);
    body = <img className="cover-single" src={assetUrl(filled[0])} data-path={filled[0]} loading="lazy" alt="" onError={() => onImageError(slot)} />;
  } else {
    body = paths.map((path, i) =>
      path ? (
        <img key={i} className="cover-frame" src={assetUrl(path)} data-path={path} loading="lazy" alt="" onError={() => onImageError(i)} />
      ) : (
        <div key={i} className="cover-frame empty" />
      ),
    );
  }
  const state = filled.length ? 'ready' : failed ? 'failed' : 'loading';
  return (
    <div ref={element} className={`project-cover cover-${state}`} data-cover-state={state}>
      {body}
    </div>
  );
}

export const ProjectKeyframeCover = memo(
  Cover,
  (a, b) =>
    a.localTask.localId === b.localTask.localId &&
    a.localTask.sourceVideoPath === b.localTask.sourceVideoPath &&
    a.localTask.status === b.localTask.status &&
    a.localTask.updatedAt === b.localTask.updatedAt,
);
