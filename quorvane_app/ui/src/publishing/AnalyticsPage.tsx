// Publishing analytics: totals for a range and platform, the chart by publish
// date, the brief, the ranked table and each post's daily metric history.
import './publishing.css';
import * as Dialog from '@radix-ui/react-dialog';
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { Check, ExternalLink, RefreshCw, Video } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { isDesktopShell } from '../bridge/shell';
import { currentAccessToken } from '../auth/client';
import { WorkspaceChrome } from '../chrome/WorkspaceChrome';
import { InlineNotice } from '../components/SettingControls';
import { errorMessage } from '../lib/errors';
import {
  listAnalyticsPosts, listPosts, postMetricHistory, publishingCommands, refreshAnalytics, refreshMetrics, type MetricSnapshot,
} from '../service/client';
import {
  buildBuckets, compactNumber, counters, fullNumber, medianViews, mergeRows, percent, RANGES, rangeStart, rhythm, rhythmText, rowPage,
  shownRows, sortRows, type AnalyticsRow, type RangeId, type SortKey,
} from './analytics';
import { formatMonthDay, formatPublished, formatTime } from './format';
import { PlatformGlyph } from './PlatformGlyph';
import { PLATFORMS, platformName } from './platforms';

type Metric = 'shorts' | 'views' | 'engagement' | 'shares';
const METRIC_LABEL: Record<Metric, string> = { shorts: 'Published shorts', views: 'Views', engagement: 'Engagement', shares: 'Shares' };

function BarChart({ values, labels }: { values: number[]; labels: string[] }) {
  const top = Math.max(1, ...values);
  const count = values.length;
  const slot = 900 / count;
  const bar = Math.max(5, Math.min(28, slot * 0.54));
  const every = Math.max(1, Math.ceil(count / 6));
  return (
    <svg viewBox="0 0 960 224" className="analytics-chart" role="img" aria-label="Performance by publish date">
      {[0, 0.5, 1].map((f) => (
        <g key={f}><line x1={52} x2={952} y1={190 - f * 172} y2={190 - f * 172} className="grid-line" />
          <text x={44} y={194 - f * 172} textAnchor="end">{compactNumber(top * f)}</text></g>
      ))}
      {values.map((v, k) => v > 0 ? (
        <rect key={k} x={52 + slot * k + (slot - bar) / 2} width={bar} y={190 - Math.max(2, (v / top) * 172)} height={Math.max(2, (v / top) * 172)} rx={3}>
          <title>{`${labels[k]}: ${fullNumber(v)}`}</title>
        </rect>
      ) : null)}
      {labels.map((label, k) => (k % every === 0 || k === count - 1) ? (
        <text key={k} x={k === count - 1 ? 952 : 52 + slot * k + slot / 2} y={214} textAnchor={k === count - 1 ? 'end' : 'middle'}>{label}</text>
      ) : null)}
    </svg>
  );
}

function History({ row, serverUrl, onClose }: { row: AnalyticsRow | null; serverUrl: string; onClose: () => void }) {
  const [tab, setTab] = useState<'views' | 'likes' | 'comments'>('views');
  const [snapshots, setSnapshots] = useState<MetricSnapshot[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState('');
  const [retry, setRetry] = useState(0);
  useEffect(() => {
    if (!row) return;
    setTab('views');
    const abort = new AbortController();
    setLoading(true);
    setError('');
    void (async () => {
      try {
        const token = await currentAccessToken();
        const answer = await postMetricHistory({ baseUrl: serverUrl, token }, row.id, 30, abort.signal);
        if (!abort.signal.aborted) setSnapshots((answer?.snapshots ?? []).slice(-30));
      } catch (failure) {
        if (!abort.signal.aborted) setError(errorMessage(failure));
      } finally {
        if (!abort.signal.aborted) setLoading(false);
      }
    })();
    return () => abort.abort();
  }, [row, serverUrl, retry]);
  const points = snapshots.map((s, i) => ({
    label: Number.isNaN(new Date(s.capturedAt).getTime()) ? 'Unknown' : formatMonthDay(new Date(s.capturedAt)),
    total: s[tab], value: i === 0 ? 0 : Math.max(0, s[tab] - snapshots[i - 1][tab]),
  }));
  const top = Math.max(1, ...points.map((p) => p.value));
  const x = (i: number) => (points.length === 1 ? 377 : 58 + (638 * i) / (points.length - 1));
  const y = (v: number) => 24 + 202 * (1 - v / top);
  return (
    <Dialog.Root open={row !== null} onOpenChange={(open) => { if (!open) onClose(); }}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog history-dialog">
          <Dialog.Title className="dialog-title">{row?.title || 'Post metrics'}</Dialog.Title>
          <Dialog.Description className="dialog-description">
            {row ? `${platformName(row.platform)} - Published ${row.publishedAt ? formatPublished(new Date(row.publishedAt)) : 'Not available'}` : 'Daily metric changes'}
          </Dialog.Description>
          <div className="tabs" role="tablist">
            {(['views', 'likes', 'comments'] as const).map((t) => (
              <button key={t} role="tab" aria-selected={tab === t} className="tab" data-state={tab === t ? 'active' : 'inactive'} onClick={() => setTab(t)}>{t[0].toUpperCase() + t.slice(1)}</button>
            ))}
          </div>
          {loading ? <div className="placeholder">Loading metric history</div>
            : error ? <InlineNotice tone="error" title="Metric history is unavailable" text={error} action={<button className="btn btn-small" onClick={() => setRetry((n) => n + 1)}>Retry</button>} />
              : !points.length ? <div className="empty-state"><strong>No metric history yet</strong><p className="muted">Daily changes appear after metrics are synced.</p></div>
                : (
                  <>
                    <p>Latest daily {tab} <strong>{fullNumber(points[points.length - 1].value)}</strong></p>
                    <svg viewBox="0 0 720 260" className="history-chart">
                      {[0.25, 0.5, 0.75, 1].map((f) => <g key={f}><line x1={58} x2={696} y1={y(top * f)} y2={y(top * f)} className="grid-line" /><text x={50} y={y(top * f) + 4} textAnchor="end">{compactNumber(top * f)}</text></g>)}
                      <polyline fill="none" stroke="currentColor" points={points.map((p, i) => `${x(i)},${y(p.value)}`).join(' ')} />
                      {points.map((p, i) => <circle key={i} cx={x(i)} cy={y(p.value)} r={4}><title>{`${p.label}: +${fullNumber(p.value)} (${fullNumber(p.total)} total)`}</title></circle>)}
                    </svg>
                  </>
                )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export default function AnalyticsPage(props: { serverUrl: string; onNavigate: (view: string) => void; onOpenSettings: () => void }) {
  const [range, setRange] = useState<RangeId>('30d');
  const [platform, setPlatform] = useState('all');
  const [metric, setMetric] = useState<Metric>('views');
  const [sort, setSort] = useState<SortKey>('views');
  const [rows, setRows] = useState<AnalyticsRow[]>([]);
  const [updatedAt, setUpdatedAt] = useState('');
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const [warning, setWarning] = useState('');
  const [reload, setReload] = useState(0);
  const [historyRow, setHistoryRow] = useState<AnalyticsRow | null>(null);

  useEffect(() => {
    const abort = new AbortController();
    setLoading(true);
    setError('');
    setWarning('');
    void (async () => {
      const warnings: string[] = [];
      try {
        const token = await currentAccessToken();
        if (!token) throw new Error('Sign in to load publishing analytics.');
        const endpoint = { baseUrl: props.serverUrl, token };
        if (isDesktopShell()) {
          try {
            await publishingCommands.reconcileYoutube(props.serverUrl, token);
          } catch (failure) {
            warnings.push(`Local publishing records could not be reconciled: ${errorMessage(failure)}`);
          }
        }
        const [m, a] = await Promise.allSettled([refreshMetrics(endpoint), refreshAnalytics(endpoint)]);
        if (m.status === 'rejected') warnings.push(`YouTube metrics could not be refreshed: ${errorMessage(m.reason)}`);
        if (a.status === 'rejected') warnings.push(`Connected-platform metrics could not be refreshed: ${errorMessage(a.reason)}`);
        const now = new Date();
        const fromAt = rangeStart(range, now).toISOString();
        const toAt = now.toISOString();
        const [analytics, posts] = await Promise.all([
          listAnalyticsPosts(endpoint, { fromAt, toAt, platform: platform === 'all' ? undefined : platform, limit: 200 }, abort.signal),
          platform === 'all' || platform === 'youtube'
            ? listPosts(endpoint, { platform: 'youtube', status: 'published', timeFrom: fromAt, timeTo: toAt, includeMetrics: true, limit: 200 }, abort.signal)
            : Promise.resolve(null),
        ]);
        if (abort.signal.aborted) return;
        setRows(mergeRows(analytics?.posts ?? [], posts?.posts ?? []));
        setUpdatedAt(analytics?.generatedAt || posts?.generatedAt || toAt);
        setWarning(warnings.join(' '));
      } catch (failure) {
        if (abort.signal.aborted) return;
        setRows([]);
        setError(errorMessage(failure));
      }
      if (!abort.signal.aborted) setLoading(false);
    })();
    return () => abort.abort();
  }, [platform, range, props.serverUrl, reload]);

  const rangeInfo = RANGES.find((r) => r.id === range)!;
  const shown = useMemo(() => shownRows(rows, platform, rangeStart(range, new Date())), [rows, platform, range]);
  const totals = shown.reduce((t, r) => { const c = counters(r); return { views: t.views + c.views, engagement: t.engagement + c.engagement, shares: t.shares + c.shares }; }, { views: 0, engagement: 0, shares: 0 });
  const buckets = useMemo(() => buildBuckets(shown, range, new Date()), [shown, range]);
  const byViews = sortRows(shown, 'views');
  const top = byViews[0];
  const topShare = top && totals.views > 0 ? counters(top).views / totals.views : 0;
  const { activeDays, rate } = rhythm(shown);
  const sorted = sortRows(shown, sort);
  const updated = new Date(updatedAt);

  const cards: Array<[Metric, number, string]> = [
    ['shorts', shown.length, `Published in ${rangeInfo.label.toLowerCase()}`],
    ['views', totals.views, 'Current synced total'],
    ['engagement', totals.engagement, 'Likes, comments, and shares'],
    ['shares', totals.shares, 'Available on supported platforms'],
  ];
  const open = (url: string) => { void publishingCommands.openExternal(url).catch(() => {}); };

  return (
    <WorkspaceChrome activeView="analytics" onNavigate={props.onNavigate} onOpenSettings={props.onOpenSettings}>
      <div className="analytics-page">
        <header className="page-header">
          <div><h1>Analytics</h1><p className="muted">Publishing volume and post performance from connected social accounts.</p></div>
          <div className="analytics-toolbar">
            <DropdownMenu.Root>
              <DropdownMenu.Trigger className="btn btn-small">{platform === 'all' ? 'All platforms' : <><PlatformGlyph platform={platform} size={14} /> {platformName(platform)}</>}</DropdownMenu.Trigger>
              <DropdownMenu.Portal>
                <DropdownMenu.Content className="menu" align="end">
                  <div className="menu-header"><strong>Platform</strong></div>
                  <DropdownMenu.Item className="menu-item" onSelect={() => setPlatform('all')}>All platforms {platform === 'all' ? <Check size={14} aria-hidden /> : null}</DropdownMenu.Item>
                  <DropdownMenu.Separator className="menu-separator" />
                  {PLATFORMS.map((p) => <DropdownMenu.Item key={p.id} className="menu-item" onSelect={() => setPlatform(p.id)}><PlatformGlyph platform={p.id} size={14} /> {p.name} {platform === p.id ? <Check size={14} aria-hidden /> : null}</DropdownMenu.Item>)}
                </DropdownMenu.Content>
              </DropdownMenu.Portal>
            </DropdownMenu.Root>
            <DropdownMenu.Root>
              <DropdownMenu.Trigger className="btn btn-small">{rangeInfo.label}</DropdownMenu.Trigger>
              <DropdownMenu.Portal>
                <DropdownMenu.Content className="menu" align="end">
                  {RANGES.map((r) => <DropdownMenu.Item key={r.id} className="menu-item" onSelect={() => setRange(r.id)}>{r.label} {range === r.id ? <Check size={14} aria-hidden /> : null}</DropdownMenu.Item>)}
                </DropdownMenu.Content>
              </DropdownMenu.Portal>
            </DropdownMenu.Root>
            <button className="btn btn-small" disabled={loading} onClick={() => setReload((n) => n + 1)}><RefreshCw size={14} aria-hidden className={loading ? 'spin' : ''} /> Refresh analytics</button>
          </div>
        </header>
        {error ? (
          <InlineNotice tone="error" title="Publishing analytics are unavailable" text={error} action={<button className="btn btn-small" onClick={() => setReload((n) => n + 1)}>Retry</button>} />
        ) : (
          <>
            {warning ? <InlineNotice tone="warning" title="Analytics may be temporarily stale" text={warning} onDismiss={() => setWarning('')}
              action={<button className="btn btn-small" onClick={() => setReload((n) => n + 1)}>Retry sync</button>} /> : null}
            <section className="metric-cards" aria-label="Publishing performance">
              {cards.map(([id, value, note]) => (
                <button key={id} className={`metric-card${metric === id ? ' active' : ''}`} aria-pressed={metric === id} onClick={() => setMetric(id)}>
                  <span className="muted">{METRIC_LABEL[id]}</span><strong>{compactNumber(value)}</strong><span className="muted">{note}</span>
                </button>
              ))}
            </section>
            <section className="analytics-trend">
              <header><div><h2>Performance by publish date</h2><p className="muted">{METRIC_LABEL[metric]} grouped by when each Short was published, not daily channel growth.</p></div>
                <span className="muted">Updated {Number.isNaN(updated.getTime()) ? 'just now' : formatTime(updated)}</span></header>
              {loading ? <div className="placeholder">Loading performance trend</div>
                : !buckets.some((b) => b.shorts > 0) ? <div className="empty-state"><strong>No published shorts in this period</strong><p className="muted">Choose another time range or schedule a finished clip.</p></div>
                  : (
                    <div className="analytics-trend-body">
                      <BarChart values={buckets.map((b) => b[metric])} labels={buckets.map((b) => b.label)} />
                      <aside className="analytics-brief">
                        <strong>Performance brief</strong><span className="muted">{rangeInfo.label}</span>
                        <div><span className="muted">Top performer</span><strong>{top?.title || 'No published Short'}</strong>
                          <span>{fullNumber(top ? counters(top).views : 0)} views{topShare > 0 ? ` - ${percent(topShare)} of total` : ''}</span></div>
                        <div><span className="muted">Typical views</span><strong>{fullNumber(medianViews(shown))} views</strong><span className="muted">Median views per published Short</span></div>
                        <div><span className="muted">Publishing rhythm</span><strong>{activeDays} active {activeDays === 1 ? 'day' : 'days'}</strong><span className="muted">{rhythmText(rate)}</span></div>
                      </aside>
                    </div>
                  )}
            </section>
            <section className="analytics-table-section">
              <header><div><h2>Shorts</h2><p className="muted">{shown.length} published - Ranked with current synced metrics</p></div>
                <div className="tabs" role="tablist">
                  {(['views', 'engagement', 'latest'] as const).map((s) => <button key={s} role="tab" aria-selected={sort === s} className="tab" data-state={sort === s ? 'active' : 'inactive'} onClick={() => setSort(s)}>{s[0].toUpperCase() + s.slice(1)}</button>)}
                </div></header>
              {loading ? <div className="placeholder">Loading published shorts</div>
                : !sorted.length ? (
                  <div className="empty-state"><strong>No published shorts yet</strong><p className="muted">Performance appears here after a scheduled clip is published and synced.</p>
                    <div className="dialog-actions"><button className="btn btn-small" onClick={() => props.onNavigate('calendar')}>Open Calendar</button>
                      <button className="btn btn-small" onClick={() => props.onNavigate('social')}>Social accounts</button></div></div>
                ) : (
                  <table className="analytics-table">
                    <thead><tr><th>Short</th><th>Platform</th><th>Published</th><th>Views</th><th>Engagement</th><th>Shares</th><th aria-label="Open" /></tr></thead>
                    <tbody>
                      {sorted.map((row, i) => {
                        const c = counters(row);
                        const page = rowPage(row);
                        return (
                          <tr key={row.id} onClick={() => setHistoryRow(row)}>
                            <td>{i + 1} <Video size={14} aria-hidden /> {row.title}{i === 0 && sort === 'views' ? <small className="muted"> Top performer</small> : null}</td>
                            <td><PlatformGlyph platform={row.platform} size={14} /> {platformName(row.platform)} <small className="muted">{row.accountDisplayName ?? ''}</small></td>
                            <td>{row.publishedAt ? formatPublished(new Date(row.publishedAt)) : 'Not available'}</td>
                            <td>{fullNumber(c.views)} <small className="muted">{percent(totals.views ? c.views / totals.views : 0)} share</small></td>
                            <td>{fullNumber(c.engagement)} <small className="muted">{percent(c.views ? c.engagement / c.views : 0)} rate</small></td>
                            <td>{fullNumber(c.shares)}</td>
                            <td>{page ? <button className="icon-button" aria-label={`Open ${row.title} on ${platformName(row.platform)}`} onClick={(e) => { e.stopPropagation(); open(page); }}><ExternalLink size={14} aria-hidden /></button> : null}</td>
                          </tr>
                        );
                      })}
                    </tbody>
                  </table>
                )}
            </section>
          </>
        )}
      </div>
      <History row={historyRow} serverUrl={props.serverUrl} onClose={() => setHistoryRow(null)} />
    </WorkspaceChrome>
  );
}
