// The social platforms the publishing pages know, their availability labels
// and the rule for which of them can be connected.
import type { PublishingProvider } from '../service/client';

export type PlatformStatus = 'available' | 'integrating' | string;
export type Platform = { id: string; name: string; description: string; status: PlatformStatus };

export const PLATFORMS: readonly Platform[] = [
  { id: 'youtube', name: 'YouTube', description: 'Publish Shorts and sync post performance.', status: 'available' },
  { id: 'tiktok', name: 'TikTok', description: 'Direct short-form publishing and post status sync.', status: 'integrating' },
  { id: 'instagram', name: 'Instagram', description: 'Publish Reels for professional accounts.', status: 'available' },
];

export const PLATFORM_COLORS: Record<string, string> = {
  youtube: '#ff0033', tiktok: '#111111', instagram: '#e4405f', facebook: '#1877f2', x: '#0f1419', linkedin: '#0a66c2',
};

export function platformName(id: string): string {
  return PLATFORMS.find((p) => p.id === id)?.name ?? id;
}

export function statusLabel(status: PlatformStatus): string {
  if (status === 'available') return 'Available';
  if (status === 'integrating') return 'In progress';
  return 'Planned';
}

export function isConnectable(platform: string, providers: readonly PublishingProvider[]): boolean {
  return platform === 'youtube' || providers.some((p) => p.id === platform && p.configured);
}

// The small text under a platform's name in the connect dialog.
export function connectButtonNote(platform: Platform, providers: readonly PublishingProvider[]): string {
  const provider = providers.find((p) => p.id === platform.id);
  if (provider) {
    if (!provider.configured) return 'Not configured';
    return provider.connection_status === 'review_required' ? 'Review required' : '';
  }
  return platform.status === 'available' ? '' : statusLabel(platform.status);
}

// The availability badge of the social accounts page.
export function availabilityLabel(platform: Platform, providers: readonly PublishingProvider[]): string {
  const provider = providers.find((p) => p.id === platform.id);
  if (!provider) return statusLabel(platform.status);
  if (!provider.configured) return 'Not configured';
  return provider.connection_status === 'review_required' ? 'Review required' : 'Available';
}
