// "Just now", "5m ago", "3h ago", "2d ago", else a short date.
export function relativeTime(createdAt: number, now: number, locale?: string): string {
  const elapsed = Math.max(0, now - createdAt);
  const minutes = Math.floor(elapsed / 60_000);
  if (minutes < 1) return 'Just now';
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = Math.floor(hours / 24);
  if (days < 7) return `${days}d ago`;
  return new Date(createdAt).toLocaleDateString(locale, { month: 'short', day: 'numeric' });
}

export type Profile = { displayName: string; initials: string; avatarUrl?: string; identity: string; userId?: string };

export const SIGNED_OUT_PROFILE: Profile = { displayName: 'Not signed in', initials: 'QV', identity: 'Local workspace' };

type SessionUser = { id: string; email?: string | null; user_metadata?: Record<string, unknown> | null };

function firstText(meta: Record<string, unknown>, keys: string[]): string | undefined {
  for (const key of keys) {
    const value = meta[key];
    if (typeof value === 'string' && value.trim()) return value.trim();
  }
  return undefined;
}

export function profileOf(user: SessionUser): Profile {
  const meta = user.user_metadata ?? {};
  const email = user.email?.trim() ?? '';
  const displayName = firstText(meta, ['full_name', 'name', 'display_name']) ?? (email.split('@')[0] || 'Quorvane creator');
  const initials = displayName.split(/\s+/).filter(Boolean).slice(0, 2).map((w) => w[0].toUpperCase()).join('') || 'QV';
  return { displayName, initials, avatarUrl: firstText(meta, ['avatar_url', 'picture']), identity: email || 'Quorvane account', userId: user.id };
}

export function badgeText(unread: number): string {
  return unread > 99 ? '99+' : String(unread);
}
