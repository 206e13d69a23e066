// US English formatters, built on first use: a formatter keeps the time zone
// it was built in, so none is built while the modules load.
export function lazyFormat(options: Intl.DateTimeFormatOptions): (date: Date) => string {
  let format: Intl.DateTimeFormat | null = null;
  return (date) => (format ??= new Intl.DateTimeFormat('en-US', options)).format(date);
}

export const formatTime = lazyFormat({ hour: 'numeric', minute: '2-digit', hour12: true });
export const formatMonthDay = lazyFormat({ month: 'short', day: 'numeric' });
export const formatMonthYear = lazyFormat({ month: 'short', year: '2-digit' });
export const formatMonthTitle = lazyFormat({ month: 'long', year: 'numeric' });
export const formatLongDate = lazyFormat({ weekday: 'long', month: 'long', day: 'numeric', year: 'numeric' });
export const formatLongDateTime = lazyFormat({ weekday: 'long', month: 'long', day: 'numeric', year: 'numeric', hour: 'numeric', minute: '2-digit', hour12: true });
export const formatPublished = lazyFormat({ month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit', hour12: true });
export const formatShortDate = lazyFormat({ month: 'short', day: 'numeric', year: 'numeric' });
