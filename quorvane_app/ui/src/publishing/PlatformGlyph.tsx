// Brand glyphs of the social platforms, coloured by platform.
import { AtSign, Camera, Music2, Share2, SquarePlay, Users } from 'lucide-react';
import { PLATFORM_COLORS } from './platforms';

const GLYPHS = { youtube: SquarePlay, tiktok: Music2, instagram: Camera, facebook: Users, x: AtSign, linkedin: Share2 };

export function PlatformGlyph({ platform, size = 18 }: { platform: string; size?: number }) {
  const Icon = GLYPHS[platform as keyof typeof GLYPHS] ?? Share2;
  return <Icon size={size} color={PLATFORM_COLORS[platform] ?? 'currentColor'} aria-hidden className="platform-glyph" />;
}
