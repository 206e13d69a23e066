// The schedule step's toolbar menus: the first post time and the accounts
// posted to, with each account's cadence.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import * as Popover from '@radix-ui/react-popover';
import { Check } from 'lucide-react';
import type { PublishingProvider } from '../service/client';
import { Avatar } from './Avatar';
import { PlatformGlyph } from './PlatformGlyph';
import { CADENCES, destinationsSummary, rulesSummary, type PublishingDestination } from './planning';
import { isConnectable, PLATFORMS, platformName, statusLabel } from './platforms';

export function ScheduleRules(props: {
  firstDate: string;
  firstTime: string;
  clipCount: number;
  customCount: number;
  onFirstDate: (value: string) => void;
  onFirstTime: (value: string) => void;
  onRestoreAll: () => void;
}) {
  const { clipCount, customCount } = props;
  return (
    <Popover.Root>
      <Popover.Trigger className="btn btn-small">Schedule rules <span className="muted">{rulesSummary(props.firstDate, props.firstTime)}</span></Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="popover schedule-rules" sideOffset={6} align="end">
          <strong>Schedule rules</strong>
          <p className="muted">Set the first post time. Each account&apos;s cadence distributes the remaining clips.</p>
          <label>First post date<input type="date" value={props.firstDate} onChange={(e) => props.onFirstDate(e.target.value)} /></label>
          <label>First post time<input type="time" value={props.firstTime} onChange={(e) => props.onFirstTime(e.target.value)} /></label>
          <p>{clipCount} {clipCount === 1 ? 'clip' : 'clips'} will be distributed from this time.</p>
          <p className="muted">{customCount
            ? `${customCount} custom ${customCount === 1 ? 'time' : 'times'} will stay unchanged.`
            : 'Individual publish times can be adjusted from the feed panel.'}</p>
          {customCount ? <button className="btn btn-small" onClick={props.onRestoreAll}>Restore all automatic times</button> : null}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

export function DestinationMenu(props: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  destinations: readonly PublishingDestination[];
  providers: readonly PublishingProvider[];
  updateDestination: (accountId: string, change: (d: PublishingDestination) => PublishingDestination) => void;
  onConnect: (platform: string) => void;
}) {
  const { destinations, providers, updateDestination } = props;
  return (
    <DropdownMenu.Root open={props.open} onOpenChange={props.onOpenChange}>
      <DropdownMenu.Trigger className="btn btn-small">{destinationsSummary(destinations)}</DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="menu destination-menu" align="end" sideOffset={6}>
          {destinations.map((d) => (
            <div key={d.accountId} className="destination-row">
              <DropdownMenu.CheckboxItem className="menu-item" checked={d.enabled} aria-label={`${d.enabled ? 'Remove' : 'Add'} ${d.title}`}
                onSelect={(e) => { e.preventDefault(); updateDestination(d.accountId, (x) => ({ ...x, enabled: !x.enabled })); }}>
                <Avatar url={d.thumbnailUrl} title={d.title} platform={d.platform} />
                <span>{d.title}<small className="muted"> {platformName(d.platform)}</small></span>
                {d.enabled ? <Check size={14} aria-hidden /> : null}
              </DropdownMenu.CheckboxItem>
              <select aria-label={`Posting frequency for ${d.title}`} value={String(d.cadence)}
                onChange={(e) => updateDestination(d.accountId, (x) => ({ ...x, cadence: e.target.value }))}>
                {CADENCES.map((c) => <option key={c.value} value={c.value}>{c.label}</option>)}
              </select>
            </div>
          ))}
          <DropdownMenu.Separator className="menu-separator" />
          <DropdownMenu.Sub>
            <DropdownMenu.SubTrigger className="menu-item">Add account</DropdownMenu.SubTrigger>
            <DropdownMenu.Portal>
              <DropdownMenu.SubContent className="menu">
                {PLATFORMS.map((p) => {
                  const ok = isConnectable(p.id, providers);
                  const note = ok ? '' : providers.some((x) => x.id === p.id) ? 'Not configured' : statusLabel(p.status);
                  return (
                    <DropdownMenu.Item key={p.id} className="menu-item" disabled={!ok} onSelect={() => props.onConnect(p.id)}>
                      <PlatformGlyph platform={p.id} /> {p.name}{note ? <small className="muted"> {note}</small> : null}
                    </DropdownMenu.Item>
                  );
                })}
              </DropdownMenu.SubContent>
            </DropdownMenu.Portal>
          </DropdownMenu.Sub>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
