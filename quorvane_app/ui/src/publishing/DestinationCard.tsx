// One planned post's feed in the schedule's list view: its publish time,
// its content for this account and the provider's own fields.
import { MoreHorizontal } from 'lucide-react';
import type { PublishingOptions, PublishingProvider } from '../service/client';
import { Avatar } from './Avatar';
import {
  cadenceLabel, cadenceShortLabel, dateField, durationText, shownFields, tagsFromText, timeField, visibilityChoices,
  type PlannedPost, type PostContent,
} from './planning';
import { platformName } from './platforms';

export function DestinationCard(props: {
  post: PlannedPost;
  provider?: PublishingProvider;
  options?: PublishingOptions;
  onTime: (field: 'date' | 'time', value: string) => void;
  onRestore: () => void;
  onContent: (patch: Partial<PostContent>) => void;
  onField: (key: string, value: unknown) => void;
}) {
  const { post, provider, options } = props;
  const d = post.destination;
  const clipTitle = post.clip.title;
  const field = (key: string) => provider?.fields?.find((f) => f.key === key);
  const titleField = field('title');
  const descriptionField = field('description');
  const tagsField = field('tags');
  const visibility = field('visibility');
  const limit = options?.constraints?.maxVideoDurationSeconds;
  return (
    <article className="destination-card" aria-label={`${d.title} feed`}>
      <header>
        <Avatar url={d.thumbnailUrl} title={d.title} platform={d.platform} />
        <span><strong>{d.title}</strong><small className="muted"> {platformName(d.platform)}</small></span>
        <button className="icon-button" aria-label={`Feed settings for ${d.title}`}><MoreHorizontal size={14} aria-hidden /></button>
      </header>
      <div className="publish-time">
        <span className="muted">Publish time · {post.scheduleMode === 'custom' ? 'Custom time' : `Auto · ${cadenceShortLabel(String(d.cadence))}`}</span>
        <input type="date" aria-label={`Publish date for ${clipTitle} on ${d.title}`} value={dateField(post.scheduledAt)} onChange={(e) => props.onTime('date', e.target.value)} />
        <input type="time" aria-label={`Publish time for ${clipTitle} on ${d.title}`} value={timeField(post.scheduledAt)} onChange={(e) => props.onTime('time', e.target.value)} />
        {post.scheduleMode === 'custom' ? <button className="btn btn-small" onClick={props.onRestore}>Restore automatic schedule</button> : null}
      </div>
      {titleField ? (
        <label>{titleField.label}<input value={post.title} maxLength={titleField.maxLength} onChange={(e) => props.onContent({ title: e.target.value })} />
          {titleField.maxLength ? <small className="muted">{post.title.length}/{titleField.maxLength}</small> : null}</label>
      ) : null}
      {descriptionField ? (
        <label>{descriptionField.label}<textarea value={post.description} maxLength={descriptionField.maxLength} onChange={(e) => props.onContent({ description: e.target.value })} />
          {descriptionField.maxLength ? <small className="muted">{post.description.length}/{descriptionField.maxLength}</small> : null}</label>
      ) : null}
      {tagsField ? (
        <label>{tagsField.label}<input placeholder="gaming, highlights" defaultValue={post.tags.join(', ')} onBlur={(e) => props.onContent({ tags: tagsFromText(e.target.value) })} /></label>
      ) : null}
      {typeof limit === 'number' ? <p className="muted">This account accepts videos up to {durationText(limit)}.</p> : null}
      {shownFields(d, provider, options).map(({ field: f, value, locked, options: choices }) => (
        <label key={f.key} className="provider-field">{f.label}
          {f.type === 'switch' ? (
            <input type="checkbox" checked={value === true} disabled={locked} onChange={(e) => props.onField(f.key, e.target.checked)} />
          ) : f.type === 'select' ? (
            <select value={String(value ?? '')} onChange={(e) => props.onField(f.key, e.target.value)}>
              {(choices ?? []).map((c) => <option key={c.value} value={c.value}>{c.label}</option>)}
            </select>
          ) : f.type === 'textarea' ? (
            <>
              <textarea value={String(value ?? '')} maxLength={f.maxLength} onChange={(e) => props.onField(f.key, e.target.value)} />
              {f.maxLength ? <small className="muted">{String(value ?? '').length}/{f.maxLength}</small> : null}
            </>
          ) : (
            <input value={String(value ?? '')} onChange={(e) => props.onField(f.key, e.target.value)} />
          )}
          {locked ? <small className="muted">Unavailable for this account</small> : f.help ? <small className="muted">{f.help}</small> : null}
        </label>
      ))}
      <footer>
        {visibility ? (
          <select aria-label={`Visibility for ${d.title}`} value={d.privacyStatus} onChange={(e) => props.onField('visibility', e.target.value)}>
            <option value="" disabled>Select visibility</option>
            {visibilityChoices(d.platform, visibility, options).map((c) => (
              <option key={c.value} value={c.value} disabled={d.platform === 'tiktok' && c.value === 'SELF_ONLY' && d.providerPayload.brandContentToggle === true}>{c.label}</option>
            ))}
          </select>
        ) : null}
        <span className="muted">{cadenceLabel(d)}</span>
      </footer>
    </article>
  );
}
