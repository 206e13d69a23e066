import * as Tooltip from '@radix-ui/react-tooltip';
import { useEffect, useState, type ReactNode } from 'react';
import { invoke, isDesktopShell } from '../bridge/shell';
import { Glyph } from '../components/Glyph';
import { useShellListener } from '../workspace/useShellListener';

export function Tip({ label, side = 'bottom', children }: { label: string; side?: 'bottom' | 'right' | 'top'; children: ReactNode }) {
  return (
    <Tooltip.Root>
      <Tooltip.Trigger asChild>{children}</Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content className="tooltip" side={side} sideOffset={6}>{label}</Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

// Title-bar buttons for windows drawn without system decorations: the main
// window everywhere (`frameless`), the editor where it has no system frame
// (Windows).
export function WindowControls({ frameless = false }: { frameless?: boolean }) {
  const shown = isDesktopShell() && (frameless || document.documentElement.classList.contains('windows-runtime'));
  const [maximized, setMaximized] = useState(false);
  const refresh = () => void invoke('plugin:window|is_maximized').then((m) => setMaximized(m === true), () => {});
  useEffect(() => {
    if (shown) refresh();
  }, [shown]);
  useShellListener('window://resized', refresh, { enabled: shown });
  if (!shown) return null;
  const button = (label: string, step: () => Promise<unknown>, icon: ReactNode) => (
    <Tip label={label}>
      <button className="window-control" aria-label={label} onClick={() => void step().then(refresh, () => {})}>
        {icon}
      </button>
    </Tip>
  );
  return (
    <div className="window-controls">
      {button('Minimize', () => invoke('plugin:window|minimize'), <Glyph name="minus" size={14} />)}
      {button(maximized ? 'Restore' : 'Maximize', () => invoke('plugin:window|toggle_maximize'),
        maximized ? <Glyph name="copy" size={12} /> : <Glyph name="square" size={12} />)}
      {button('Close', () => invoke('plugin:window|close'), <Glyph name="x" size={14} />)}
    </div>
  );
}
