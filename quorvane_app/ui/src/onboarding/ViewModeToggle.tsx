import { LayoutGrid, List } from 'lucide-react';
import type { ReactNode } from 'react';
import { Tip } from '../chrome/WindowControls';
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
      {button('grid', 'Grid view', <LayoutGrid size={16} aria-hidden />)}
      {button('list', 'List view', <List size={16} aria-hidden />)}
    </div>
  );
}
