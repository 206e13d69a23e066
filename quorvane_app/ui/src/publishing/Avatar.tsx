import { PlatformGlyph } from './PlatformGlyph';

// An account's picture, else its initial, else its platform's mark.
export function Avatar({ url, title, platform }: { url: string; title: string; platform: string }) {
  if (url) return <img className="avatar-image" src={url} alt="" loading="lazy" />;
  if (title) return <span className="avatar" aria-hidden>{title[0].toUpperCase()}</span>;
  return <PlatformGlyph platform={platform} />;
}
