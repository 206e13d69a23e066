import * as Dialog from '@radix-ui/react-dialog';
import { ExternalLink, X } from 'lucide-react';
import { useEffect, useState } from 'react';
import { invoke } from '../bridge/shell';
import { CONTACT_EMAIL, WEBSITE_URL } from '../workspace/config';
import { BrandLogo } from './BrandLogo';

const CARDS: Array<[string, string]> = [
  ['Game-first creation', 'Built around gameplay, facecam, reframing, captions, and the moments that deserve a replay.'],
  ['Local by default', 'Keep source footage and rendering close to your machine, with cloud processing available when it helps.'],
  ['AI drafts, you direct', 'Quorvane finds the moments and proposes the edit. You keep control of the final story.'],
  ['From clip to audience', 'Review, refine, and export finished clips from one focused workspace.'],
];

export function AboutDialog({ open, onOpenChange, openLink }: { open: boolean; onOpenChange: (open: boolean) => void; openLink: (url: string) => void }) {
  const [version, setVersion] = useState(__APP_VERSION__);
  useEffect(() => {
    if (open) void invoke('plugin:app|version').then((v) => v && setVersion(v), () => {});
  }, [open]);
  const link = (label: string, url: string) => (
    <button className="btn btn-small btn-ghost" onClick={() => openLink(url)}>{label} <ExternalLink size={12} aria-hidden /></button>
  );
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog about-dialog">
          <Dialog.Close className="icon-button dialog-close" aria-label="Close"><X size={16} aria-hidden /></Dialog.Close>
          <section className="about-hero">
            <BrandLogo />
            <div className="muted" data-app-version={version}>Quorvane Desktop · v{version}</div>
            <Dialog.Title className="dialog-title">Game highlights, ready for the next screen.</Dialog.Title>
            <Dialog.Description>Find the moment, shape the story, and export without leaving your creative flow.</Dialog.Description>
          </section>
          <section>
            <h3>What makes Quorvane different</h3>
            <p className="muted">Fast automation, with the creator still in control.</p>
            <div className="about-cards">
              {CARDS.map(([title, text]) => (
                <div key={title} className="about-card"><strong>{title}</strong><p>{text}</p></div>
              ))}
            </div>
          </section>
          <section>
            <h3>Coming next</h3>
            <p>More game-aware edit recipes, reusable creator style packs, and multi-platform publishing.</p>
            <h3>Shape what comes next</h3>
            <p>Share feedback, partnership ideas, or tell us what your workflow is missing.</p>
            <button className="link-button" onClick={() => openLink(`mailto:${CONTACT_EMAIL}`)}>{CONTACT_EMAIL}</button>
          </section>
          <footer className="about-footer">
            <p>Built for creators who would rather shape the story than search the timeline.</p>
            <div>
              {link('Website', WEBSITE_URL)}
              {link('Privacy', `${WEBSITE_URL}/privacy`)}
              {link('Terms', `${WEBSITE_URL}/terms`)}
            </div>
          </footer>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
