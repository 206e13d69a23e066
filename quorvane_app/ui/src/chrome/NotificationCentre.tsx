import * as Popover from '@radix-ui/react-popover';
import { AlertTriangle, CheckCircle2, Info, Trash2, XCircle } from 'lucide-react';
import { useEffect, useState, useSyncExternalStore } from 'react';
import { Glyph } from '../components/Glyph';
import {
  clearNotifications, getNotifications, markAllNotificationsRead, markNotificationRead, removeNotification,
  subscribeNotifications, type AppNotification,
} from '../notifications/store';
import { badgeText, relativeTime } from './relativeTime';

const KIND_LABEL: Record<string, string> = { analysis: 'Analysis', render: 'Render', publishing: 'Publishing' };
const TONE_ICON: Record<string, typeof Info> = { success: CheckCircle2, warning: AlertTriangle, error: XCircle };

function useNow(intervalMs: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), intervalMs);
    return () => clearInterval(timer);
  }, [intervalMs]);
  return now;
}

// The bell in the toolbar and its list of finished work (publishing entries
// belong to the switched-off publishing views and are not shown).
export function NotificationCentre({ onNavigate }: { onNavigate: (view: string) => void }) {
  const all = useSyncExternalStore(subscribeNotifications, getNotifications, () => [] as AppNotification[]);
  const [open, setOpen] = useState(false);
  const now = useNow(30_000);
  const entries = all.filter((n) => n.kind !== 'publishing');
  const unread = entries.filter((n) => n.readAt === undefined).length;
  const name = unread > 0 ? `Notifications, ${unread} unread` : 'Notifications';

  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      {/* The hover tip would lie over the list's own buttons while it is open. */}
      <Popover.Trigger className="icon-button bell" aria-label={name} title={open ? undefined : 'Notifications'}>
        <Glyph name="bell" size={18} />
        {unread > 0 ? <span className="badge" aria-hidden>{badgeText(unread)}</span> : null}
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="popover notification-popover" align="end" sideOffset={6}>
          <header className="popover-header">
            <div>
              <strong>Notifications</strong>
              <div className="muted">{unread > 0 ? `${unread} unread` : 'You’re all caught up'}</div>
            </div>
            {entries.length ? (
              <div className="popover-actions">
                {unread > 0 ? <button className="btn btn-small btn-ghost" onClick={markAllNotificationsRead}>Mark all notifications as read</button> : null}
                <button className="btn btn-small btn-ghost" onClick={clearNotifications}>Clear all notifications</button>
              </div>
            ) : null}
          </header>
          {entries.length === 0 ? (
            <div className="empty-small">
              <strong>No notifications yet</strong>
              <p className="muted">Finished renders and analyses will appear here.</p>
            </div>
          ) : (
            <ul className="notification-list" aria-label="Task notifications">
              {entries.map((entry) => {
                const Icon = TONE_ICON[entry.tone] ?? Info;
                return (
                  <li key={entry.id} className={`notification-item tone-${entry.tone}${entry.readAt ? '' : ' unread'}`}>
                    <button
                      className="notification-main"
                      onClick={() => {
                        markNotificationRead(entry.id);
                        if (entry.action) {
                          onNavigate(entry.action.view);
                          setOpen(false);
                        }
                      }}
                    >
                      <Icon size={18} aria-hidden className="tone-icon" />
                      <span className="notification-text">
                        <span className="notification-title">
                          {entry.title}
                          {entry.readAt ? null : <span className="unread-dot" role="img" aria-label="Unread" />}
                        </span>
                        {entry.description ? <span className="notification-description">{entry.description}</span> : null}
                        <span className="notification-meta">
                          {KIND_LABEL[entry.kind] ?? 'Quorvane'} · {relativeTime(entry.createdAt, now)}
                          {entry.action ? ` · ${entry.action.label}` : ''}
                        </span>
                      </span>
                    </button>
                    <button className="icon-button" aria-label={`Remove ${entry.title}`} onClick={() => removeNotification(entry.id)}>
                      <Trash2 size={14} aria-hidden />
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
