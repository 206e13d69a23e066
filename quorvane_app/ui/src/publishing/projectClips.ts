// A finished project's clips as the schedule dialog takes them.
import { assetUrl, invoke } from '../bridge/shell';
import type { ProjectItem } from '../library/model';
import type { ArtifactBundle } from '../shared/records';
import { bundleHighlights, bundleSegments, clipIdOf, endSec, segmentFor, shareCopyOf, startSec } from '../tasks/clipRules';
import type { PreparedProject } from './CalendarPage';
import type { SchedulableClip } from './planning';

export function schedulableClips(bundle: ArtifactBundle | null | undefined): SchedulableClip[] {
  const segments = bundleSegments(bundle);
  return bundleHighlights(bundle).map((h, i) => {
    const copy = shareCopyOf(h, i, segmentFor(h, i, segments));
    return { id: clipIdOf(h, i), title: copy.title, description: copy.description, thumbnailSrc: '', startSec: startSec(h), endSec: endSec(h) };
  });
}

// The playable address of the project video, or empty when there is none.
export async function projectVideoUrl(localId: string): Promise<string> {
  try {
    const text = (await invoke('resolve_playback_video_path', { localId })) ?? '';
    return text.startsWith('http://127.0.0.1:') ? text : text ? assetUrl(text) : '';
  } catch {
    return '';
  }
}

export async function prepareProject(item: ProjectItem): Promise<PreparedProject> {
  const task = item.localTask;
  const bundle = await invoke('load_task_artifacts', { localId: task.localId });
  return {
    projectId: task.serverJobId || task.localId,
    localId: task.localId || null,
    clips: schedulableClips(bundle),
    videoSrc: await projectVideoUrl(task.localId),
  };
}
