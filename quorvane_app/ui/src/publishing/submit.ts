// Submitting a plan: prepare each clip's final video once, upload it once
// under a media key, create one cloud target per post. Every step is keyed,
// so a retry after a failure skips what the service already holds.
import type { PreparedPublishingClip } from '../bridge/commands';
import type { CreateTargetRequest, MediaUpload, MediaUploadRequest, PublishingTarget } from '../service/client';
import { CLIENT_YOUTUBE_PREFIX, mediaKey, postKey, uploadFileName, validatePlan, type PlannedPost } from './planning';
import type { PublishingOptions } from '../service/client';
import { asPublishingState, type PublishingState, type PublishingTask } from './state';

export type SubmitDeps = {
  token: () => Promise<string>;
  listTargets: (sourceProjectId: string) => Promise<PublishingTarget[]>;
  loadState: () => Promise<unknown>;
  prepareClip: (localId: string, clipId: string, token: string) => Promise<PreparedPublishingClip | undefined>;
  sha256: (path: string) => Promise<string | undefined>;
  createMediaUpload: (body: MediaUploadRequest) => Promise<MediaUpload>;
  uploadToSignedUrl: (path: string, upload: Pick<MediaUpload, 'url' | 'method' | 'headers'>) => Promise<unknown>;
  createTarget: (body: CreateTargetRequest) => Promise<unknown>;
  progress: (text: string) => void;
};

export type SubmitInput = {
  projectId: string;
  localId: string | null;
  queue: readonly { id: string }[];
  posts: readonly PlannedPost[];
  options: Record<string, PublishingOptions>;
};

// Refusals before anything is sent: shown as the dialog's message.
export function precheck(input: SubmitInput): string | null {
  if (!input.localId) return 'This project is not available locally, so its final clips cannot be rendered for publishing.';
  if (!input.queue.length || !input.posts.length) return 'Keep at least one clip and select at least one connected account.';
  return validatePlan(input.posts, input.options);
}

// Post keys the service does not hold yet, grouped per clip in plan order.
export function pendingWork(projectId: string, posts: readonly PlannedPost[], held: ReadonlySet<string>) {
  const pending = posts.map((post) => ({ post, key: postKey(projectId, post) })).filter((p) => !held.has(p.key));
  const clips: Array<{ clipId: string; keys: string[] }> = [];
  for (const p of pending) {
    const entry = clips.find((c) => c.clipId === p.post.clip.id);
    if (entry) entry.keys.push(p.key);
    else clips.push({ clipId: p.post.clip.id, keys: [p.key] });
  }
  return { pending, clips: clips.map((c) => ({ ...c, mediaKey: mediaKey(projectId, c.clipId, c.keys) })) };
}

// Runs steps after the refusals; throws the failure text. Answers the local
// publishing tasks of the project.
export async function submitPlan(input: SubmitInput, deps: SubmitDeps): Promise<PublishingTask[]> {
  const token = await deps.token();
  if (!token) throw new Error('Sign in before scheduling posts.');
  const local = input.posts.find((p) => p.destination.platform === 'youtube' && p.destination.accountId.startsWith(CLIENT_YOUTUBE_PREFIX));
  if (local) throw new Error(`${local.destination.title} must be reconnected before publishing.`);
  const held = new Set<string>();
  if (input.posts.length) {
    for (const target of await deps.listTargets(input.projectId)) if (target.idempotencyKey) held.add(target.idempotencyKey);
  }
  const work = pendingWork(input.projectId, input.posts, held);
  let state: PublishingState = asPublishingState(await deps.loadState());
  const localId = input.localId ?? '';

  const prepared = new Map<string, { sourceVideoPath: string; sizeBytes: number }>();
  const toPrepare = input.queue.filter((clip) => work.clips.some((c) => c.clipId === clip.id));
  for (const [i, clip] of toPrepare.entries()) {
    deps.progress(`Checking final clips ${i + 1}/${toPrepare.length}`);
    const video = await deps.prepareClip(localId, clip.id, token);
    if (video) prepared.set(clip.id, video);
  }
  deps.progress(`Creating ${input.posts.length} scheduled posts`);

  const objectKeys = new Map<string, string>();
  for (const [i, clip] of work.clips.entries()) {
    const video = prepared.get(clip.clipId);
    if (!video) throw new Error(`Final video for clip ${clip.clipId} is unavailable.`);
    deps.progress(`Uploading final clips to Quorvane Cloud ${i + 1}/${work.clips.length}`);
    const digest = (await deps.sha256(video.sourceVideoPath)) ?? '';
    const upload = await deps.createMediaUpload({
      fileName: uploadFileName(video.sourceVideoPath),
      contentType: 'video/mp4',
      sizeBytes: video.sizeBytes,
      idempotencyKey: clip.mediaKey,
      contentHash: digest,
      hashAlgorithm: 'sha256',
    });
    if (upload.uploadRequired === true) await deps.uploadToSignedUrl(video.sourceVideoPath, upload);
    objectKeys.set(clip.clipId, upload.objectKey);
  }

  for (const [i, { post, key }] of work.pending.entries()) {
    if (!post.destination.accountId) throw new Error(`${post.destination.title} must be reconnected before publishing.`);
    deps.progress(`Creating cloud schedules ${i + 1}/${work.pending.length}`);
    await deps.createTarget({
      socialAccountId: post.destination.accountId,
      idempotencyKey: key,
      intent: 'schedule',
      sourceProjectId: input.projectId,
      sourceClipId: post.clip.id,
      mediaObjectKey: objectKeys.get(post.clip.id) ?? '',
      mediaMimeType: 'video/mp4',
      scheduledAt: post.scheduledAt.toISOString(),
      content: { title: post.title, description: post.description, tags: post.tags, visibility: post.destination.privacyStatus },
      providerPayload: post.destination.providerPayload,
    });
  }
  try {
    state = asPublishingState(await deps.loadState());
  } catch {
    // the state read before the uploads stands
  }
  return state.tasks.filter((t) => t.sourceProjectId === input.projectId);
}
