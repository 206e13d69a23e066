// An overlay that rings one element of the page and explains the next step.
import { ArrowRight, X } from 'lucide-react';
import { useEffect, useState } from 'react';

type Box = { left: number; top: number; width: number; height: number; bottom: number };

export function coachLayout(box: Box, viewport: { width: number; height: number }) {
  const width = Math.min(340, viewport.width - 48);
  return {
    ring: { left: box.left - 5, top: box.top - 5, width: box.width + 10, height: box.height + 10 },
    panel: {
      width,
      left: Math.min(viewport.width - width - 24, Math.max(24, box.left)),
      top: Math.min(viewport.height - 190, box.bottom + 14),
    },
  };
}

export function TargetCoach(props: { target: string; title: string; description: string; actionLabel: string; onAction: () => void; onDismiss: () => void }) {
  const [box, setBox] = useState<Box | null>(null);
  useEffect(() => {
    const measure = () => {
      const found = document.querySelector(props.target);
      if (!found) return setBox(null);
      const r = found.getBoundingClientRect();
      setBox({ left: r.left, top: r.top, width: r.width, height: r.height, bottom: r.bottom });
    };
    measure();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(document.body);
    window.addEventListener('resize', measure);
    window.addEventListener('scroll', measure, true);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', measure);
      window.removeEventListener('scroll', measure, true);
    };
  }, [props.target]);
  if (!box) return null;
  const layout = coachLayout(box, { width: window.innerWidth, height: window.innerHeight });
  return (
    <div className="coach-layer">
      <div className="coach-ring" style={layout.ring} />
      <div className="coach-panel" role="dialog" aria-label={props.title} style={layout.panel}>
        <button className="icon-button coach-close" aria-label="Dismiss guide" onClick={props.onDismiss}><X size={14} aria-hidden /></button>
        <strong>{props.title}</strong>
        <p>{props.description}</p>
        <button className="btn btn-primary btn-small" onClick={props.onAction}>{props.actionLabel} <ArrowRight size={14} aria-hidden /></button>
      </div>
    </div>
  );
}
