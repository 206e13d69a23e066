// US English formatters, built on first use: a formatter keeps the time zone
// it was built in, so none is built while the modules load. Formatting is
// slow next to a map look-up and pages format the same values again on
// every render, so each keeps the text of the values it formatted: by
// instant, or by `valueOf` when only part of the instant shows.
const KEPT = 4000;

export function lazyFormat(options: Intl.DateTimeFormatOptions, valueOf = (date: Date) => date.getTime()): (date: Date) => string {
  let format: Intl.DateTimeFormat | null = null;
  const texts = new Map<number, string>();
  return (date) => {
    const time = valueOf(date);
    let text = texts.get(time);
    if (text === undefined) {
      text = (format ??= new Intl.DateTimeFormat('en-US', options)).format(date);
      if (texts.size >= KEPT) texts.clear();
      texts.set(time, text);
    }
    return text;
  };
}

export const formatTime = lazyFormat({ hour: 'numeric', minute: '2-digit', hour12: true }, (date) => date.getHours() * 60 + date.getMinutes());
export const formatMonthDay = lazyFormat({ month: 'short', day: 'numeric' });
export const formatMonthYear = lazyFormat({ month: 'short', year: '2-digit' });
export const formatMonthTitle = lazyFormat({ month: 'long', year: 'numeric' });
export const formatLongDate = lazyFormat({ weekday: 'long', month: 'long', day: 'numeric', year: 'numeric' });
export const formatLongDateTime = lazyFormat({ weekday: 'long', month: 'long', day: 'numeric', year: 'numeric', hour: 'numeric', minute: '2-digit', hour12: true });
export const formatPublished = lazyFormat({ month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit', hour12: true });
export const formatShortDate = lazyFormat({ month: 'short', day: 'numeric', year: 'numeric' });

// A clip's length as m:ss.
export function clipLength(clip: { startSec: number; endSec: number }): string {
  const s = Math.max(0, Math.round(clip.endSec - clip.startSec));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}
