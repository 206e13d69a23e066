// The schedule's feed panel: the clip on show as each chosen account will
// post it, or what stands in the way of scheduling it.
import { InlineNotice } from '../components/SettingControls';
import type { PublishingOptions, PublishingProvider } from '../service/client';
import { DestinationCard } from './DestinationCard';
import { changeProviderField, type PlannedPost, type PostContent, type PublishingDestination } from './planning';
import type { ScheduleQueueAction } from './scheduleQueue';

export function ScheduleFeeds(props: {
  loading: boolean;
  hasDestinations: boolean;
  hasQueue: boolean;
  hasEnabled: boolean;
  posts: readonly PlannedPost[];
  providers: readonly PublishingProvider[];
  options: Record<string, PublishingOptions>;
  message: string;
  dispatch: (action: ScheduleQueueAction) => void;
  updateDestination: (accountId: string, change: (d: PublishingDestination) => PublishingDestination) => void;
  onAddAccount: () => void;
  onChooseAccount: () => void;
  onDismissMessage: () => void;
}) {
  const { dispatch } = props;
  return (
    <section className="schedule-inspector" aria-label="Feeds">
      {props.loading ? (
        <div className="empty-state"><strong>Loading publishing accounts</strong><p className="muted">Reading connected destinations and their publishing rules.</p></div>
      ) : !props.hasDestinations ? (
        <div className="empty-state"><strong>Connect a social account</strong>
          <p className="muted">Connect YouTube, TikTok, Instagram, Facebook, X, or LinkedIn without leaving this publishing flow.</p>
          <button className="btn btn-primary btn-small" onClick={props.onAddAccount}>Add account</button></div>
      ) : !props.hasQueue ? (
        <div className="empty-state"><strong>No clips in queue</strong><p className="muted">Restore a removed clip to continue scheduling.</p></div>
      ) : !props.hasEnabled ? (
        <div className="empty-state"><strong>No feeds selected</strong><p className="muted">Choose at least one connected account from the account menu.</p>
          <button className="btn btn-primary btn-small" onClick={props.onChooseAccount}>Choose account</button></div>
      ) : (
        <>
          <div className="schedule-queue-head"><strong>Feeds</strong>
            <button className="btn btn-small" onClick={props.onAddAccount}>Add destination</button></div>
          {props.posts.map((post) => (
            <DestinationCard key={post.id} post={post} provider={props.providers.find((p) => p.id === post.destination.platform)}
              options={props.options[post.destination.accountId]}
              onTime={(field, value) => dispatch({ type: 'time', post, field, value })}
              onRestore={() => dispatch({ type: 'restore-time', post })}
              onContent={(patch: Partial<PostContent>) => dispatch({ type: 'edit', post, patch })}
              onField={(key, value) => props.updateDestination(post.destination.accountId, (d) => changeProviderField(d, key, value))} />
          ))}
        </>
      )}
      {props.message ? <InlineNotice compact tone="info" title="Publishing update" text={props.message} onDismiss={props.onDismissMessage} /> : null}
    </section>
  );
}
