import type { ReactNode } from 'react';
import { Tip } from '../chrome/WindowControls';
import { Glyph } from '../components/Glyph';
import type { ViewMode } from './viewMode';

export function ViewModeToggle({ value, onValueChange, label = 'View' }: { value: ViewMode; onValueChange: (mode: ViewMode) => void; label?: string }) {
  const button = (mode: ViewMode, name: string, icon: ReactNode) => (
    <Tip label={name}>
      <button className={`toggle-button${value === mode ? ' pressed' : ''}`} aria-label={name} aria-pressed={value === mode} onClick={() => onValueChange(mode)}>
        {icon}
      </button>
    </Tip>
  );
  return (
    <div className="view-toggle" role="group" aria-label={label}>
      {button('grid', 'Grid view', <Glyph name="layout-grid" size={16} />)}
      {button('list', 'List view', <Glyph name="list" size={16} />)}
    </div>
  );
}
