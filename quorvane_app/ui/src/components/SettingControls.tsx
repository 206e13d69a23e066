// Form rows shared by the dialogs and the settings page: a labelled switch,
// a select whose options carry a text and tags, and the inline notice.
import * as Select from '@radix-ui/react-select';
import * as Switch from '@radix-ui/react-switch';
import { AlertTriangle, Check, CheckCircle2, ChevronDown, Info, X, XCircle } from 'lucide-react';
import type { ReactNode } from 'react';

export function SwitchRow(props: {
  label: string;
  hint: string;
  checked: boolean;
  onChange: (value: boolean) => void;
  disabled?: boolean;
  accessibleName?: string;
}) {
  return (
    <label className={`switch-row${props.disabled ? ' disabled' : ''}`}>
      <span><span className="field-label">{props.label}</span><span className="muted field-hint">{props.hint}</span></span>
      <Switch.Root className="switch" checked={props.checked} onCheckedChange={props.onChange} disabled={props.disabled}
        aria-label={props.accessibleName ?? props.label}>
        <Switch.Thumb className="switch-thumb" />
      </Switch.Root>
    </label>
  );
}

export type RichOption = { value: string; label: string; text: string; tags: string[]; badge?: string };

// A stored value that matches no option is shown as the first one.
export function shownOption(options: RichOption[], value: unknown): RichOption {
  return options.find((option) => option.value === String(value)) ?? options[0];
}

// The closed select shows the current option's label and text.
export function RichSelect(props: { label: string; value: string; options: RichOption[]; onChange: (value: string) => void }) {
  const shown = shownOption(props.options, props.value);
  return (
    <Select.Root value={shown.value} onValueChange={props.onChange}>
      <Select.Trigger className="select-trigger rich-select-trigger" aria-label={props.label}>
        <span className="rich-option-body">
          <span className="rich-option-label">{shown.label}</span>
          {shown.text ? <span className="muted rich-option-text">{shown.text}</span> : null}
        </span>
        <Select.Icon><ChevronDown size={14} aria-hidden /></Select.Icon>
      </Select.Trigger>
      <Select.Portal>
        <Select.Content className="select-content" position="popper" sideOffset={4}>
          <Select.Viewport>
            {props.options.map((option) => (
              <Select.Item key={option.value} value={option.value} className="select-item rich-option">
                <span className="rich-option-body">
                  <Select.ItemText>{option.label}</Select.ItemText>
                  {option.text ? <span className="muted rich-option-text">{option.text}</span> : null}
                  {option.tags.length || option.badge ? (
                    <span className="rich-option-tags">
                      {option.tags.map((tag) => <span key={tag} className="tag">{tag}</span>)}
                      {option.badge ? <span className="badge">{option.badge}</span> : null}
                    </span>
                  ) : null}
                </span>
                <Select.ItemIndicator><Check size={14} aria-hidden /></Select.ItemIndicator>
              </Select.Item>
            ))}
          </Select.Viewport>
        </Select.Content>
      </Select.Portal>
    </Select.Root>
  );
}

export type NoticeTone = 'info' | 'success' | 'warning' | 'error';
const NOTICE_ICON = { info: Info, success: CheckCircle2, warning: AlertTriangle, error: XCircle };

export function InlineNotice(props: { tone: NoticeTone; title: string; text?: ReactNode; action?: ReactNode; onDismiss?: () => void; compact?: boolean }) {
  const Icon = NOTICE_ICON[props.tone];
  return (
    <div className={`inline-notice tone-${props.tone}${props.compact ? ' compact' : ''}`} role={props.tone === 'error' ? 'alert' : 'status'}>
      <Icon size={16} aria-hidden className="inline-notice-icon" />
      <div className="inline-notice-body">
        <strong>{props.title}</strong>
        {props.text ? <span>{props.text}</span> : null}
      </div>
      {props.action ?? null}
      {props.onDismiss ? (
        <button className="icon-button" aria-label="Dismiss message" onClick={props.onDismiss}><X size={14} aria-hidden /></button>
      ) : null}
    </div>
  );
}
