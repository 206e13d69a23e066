// The schedule's queue: its clips in posting order, dragged to reorder.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { GripVertical, MoreHorizontal } from 'lucide-react';
import { useState } from 'react';
import type { PostContent, SchedulableClip } from './planning';

export function ScheduleQueueList(props: {
  queue: readonly SchedulableClip[];
  activeId: string | null;
  contents: Record<string, PostContent>;
  busy: boolean;
  onEditSelection: () => void;
  onActivate: (id: string) => void;
  onMove: (fromId: string, toId: string) => void;
  onRemove: (id: string) => void;
}) {
  const { queue, contents, busy } = props;
  const [dragging, setDragging] = useState<string | null>(null);
  return (
    <section className="schedule-queue" aria-label="Queue">
      <div className="schedule-queue-head">
        <strong>{queue.length} {queue.length === 1 ? 'short' : 'shorts'}</strong>
        <button className="btn btn-small" onClick={props.onEditSelection}>Edit selected clips</button>
      </div>
      {queue.map((clip, index) => (
        <div key={clip.id} className={`queue-row${clip.id === props.activeId ? ' active' : ''}`} draggable={!busy}
          onDragStart={() => setDragging(clip.id)} onDragEnd={() => setDragging(null)}
          onDragOver={(e) => e.preventDefault()} onDrop={() => { if (dragging && !busy) props.onMove(dragging, clip.id); setDragging(null); }}
          onClick={() => props.onActivate(clip.id)}>
          <GripVertical size={14} aria-hidden className="muted" />
          <span className="queue-position">{index + 1}</span>
          {clip.thumbnailSrc ? <img src={clip.thumbnailSrc} alt="" loading="lazy" /> : <span className="queue-thumb" />}
          <span className="queue-title">{contents[clip.id]?.title || clip.title}</span>
          <DropdownMenu.Root>
            <DropdownMenu.Trigger className="icon-button" aria-label={`Actions for ${contents[clip.id]?.title || clip.title}`} onClick={(e) => e.stopPropagation()}>
              <MoreHorizontal size={14} aria-hidden />
            </DropdownMenu.Trigger>
            <DropdownMenu.Portal>
              <DropdownMenu.Content className="menu" align="end">
                <DropdownMenu.Item className="menu-item" onSelect={() => props.onRemove(clip.id)}> Remove from schedule</DropdownMenu.Item>
              </DropdownMenu.Content>
            </DropdownMenu.Portal>
          </DropdownMenu.Root>
        </div>
      ))}
    </section>
  );
}
