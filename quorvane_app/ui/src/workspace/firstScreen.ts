// The library's first screen drawn without React, from start-up's own reads,
// while React and the workspace's code are still loading and starting: the
// frame, the source panel, the status tabs and the first page of cards, in
// the markup the workspace's first render of the library makes (the library
// test compares the two). The workspace's render then takes the root over.
//
// Drawn only where the workspace's first screen is sure to be that library:
// a desktop window that is not the editor or a sign-in preview, a stored
// configuration, no stored session, the start-up update check answered with
// no required update, the first-run dialog and checklist gone, the sidebar
// open, and projects to show. Anything else waits for the workspace.
import { PROJECTS_VIEW_KEY, SIDEBAR_KEY } from '../lib/storedKeys';
import { readStored } from '../lib/storage';
import { GLYPHS, type GlyphName } from '../components/glyphs';
import { badgeText, SIGNED_OUT_PROFILE } from '../chrome/relativeTime';
import { getNotifications } from '../notifications/store';
import { getOnboarding } from '../onboarding/state';
import {
  CATEGORIES, cardPresentation, cardResults, categoryOf, displayTitle, isActiveStatus, listProjects, pageButtons, pageCount,
  PAGE_SIZE, renderCounts, sourceNote, timeLeftLabel, timeLeftTitle, type Category, type ProjectItem, type RenderCounts,
} from '../library/model';
import { displayFileName, recognitionModeLabel } from '../shared/taskLabels';
import type { SettledStartup } from './startupReads';

type Child = Node | string | null | false | undefined;
type Attrs = Record<string, string | number | boolean | null | undefined>;

// An element with its attributes in the order given; true is an empty
// attribute, false or nothing none.
function h(tag: string, attrs: Attrs | null, ...children: Child[]): HTMLElement {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs ?? {})) {
    if (value === false || value === null || value === undefined) continue;
    element.setAttribute(name, value === true ? '' : String(value));
  }
  for (const child of children) if (child !== null && child !== false && child !== undefined) element.append(child);
  return element;
}

const SVG = 'http://www.w3.org/2000/svg';
// Each kind of icon is built once and copied after: the screen shows about
// eighty, and a copy is one call where building is a dozen.
const glyphs = new Map<string, SVGElement>();
function glyph(name: GlyphName, size: number, extraClass?: string): SVGElement {
  const key = `${name} ${size} ${extraClass ?? ''}`;
  let made = glyphs.get(key);
  if (!made) {
    made = document.createElementNS(SVG, 'svg');
    const attrs: Array<[string, string]> = [['xmlns', SVG], ['width', String(size)], ['height', String(size)], ['viewBox', '0 0 24 24'],
      ['fill', 'none'], ['stroke', 'currentColor'], ['stroke-width', '2'], ['stroke-linecap', 'round'], ['stroke-linejoin', 'round'],
      ['class', extraClass ? `glyph ${extraClass}` : 'glyph'], ['aria-hidden', 'true']];
    for (const [attr, value] of attrs) made.setAttribute(attr, value);
    const path = document.createElementNS(SVG, 'path');
    path.setAttribute('d', GLYPHS[name][1]);
    made.append(path);
    glyphs.set(key, made);
  }
  return made.cloneNode(true) as SVGElement;
}

// A button wrapped in a tooltip shows the tooltip's closed state.
const TIP = { 'data-state': 'closed' };

export function isSignInPreview(location: { pathname: string; search: string }): boolean {
  return location.pathname === '/auth' || new URLSearchParams(location.search).get('auth-demo') === '1';
}

// The projects to draw, or null where the workspace's first screen may be
// something else.
export function firstScreenItems(answers: SettledStartup | null, where: { pathname: string; search: string }): ProjectItem[] | null {
  if (!answers || answers.update.required || isSignInPreview(where)) return null;
  const { status } = getOnboarding();
  if ((status !== 'skipped' && status !== 'completed') || readStored(SIDEBAR_KEY) === '1') return null;
  const items = listProjects(answers.tasks, { hasConfig: true, authenticated: false, configUserId: answers.stored.userId });
  return items.length ? items : null;
}

function frame(): HTMLElement[] {
  const notifications = getNotifications().filter((n) => n.kind !== 'publishing');
  const unread = notifications.filter((n) => n.readAt === undefined).length;
  const nav = (label: string, icon: GlyphName, options: { active?: boolean; external?: boolean } = {}) =>
    h('button', { class: `nav-entry${options.active ? ' active' : ''}`, 'aria-current': options.active ? 'page' : null },
      glyph(icon, 18), h('span', { class: 'nav-label' }, label), options.external ? glyph('external-link', 12, 'external-mark') : null);
  const control = (label: string, icon: GlyphName, size: number) =>
    h('button', { class: 'window-control', 'aria-label': label, ...TIP }, glyph(icon, size));
  const profile = SIGNED_OUT_PROFILE;
  return [
    h('header', { class: 'window-toolbar', 'data-window-drag-region': 'true' },
      h('div', { class: 'toolbar-left', 'data-window-drag-region': 'true' },
        h('button', { class: 'icon-button', 'aria-label': 'Collapse sidebar', ...TIP }, glyph('panel-left-close', 18)),
        h('button', { class: 'icon-button', 'aria-label': 'Go back', disabled: true, ...TIP }, glyph('chevron-left', 18)),
        h('button', { class: 'icon-button', 'aria-label': 'Go forward', disabled: true, ...TIP }, glyph('chevron-right', 18))),
      h('div', { class: 'toolbar-right' },
        h('button', { type: 'button', 'aria-haspopup': 'dialog', 'aria-expanded': 'false', 'data-state': 'closed', class: 'icon-button bell',
          'aria-label': unread > 0 ? `Notifications, ${unread} unread` : 'Notifications', title: 'Notifications' },
        glyph('bell', 18), unread > 0 ? h('span', { class: 'badge', 'aria-hidden': 'true' }, badgeText(unread)) : null),
        h('div', { class: 'window-controls' }, control('Minimize', 'minus', 14), control('Maximize', 'square', 12), control('Close', 'x', 14)))),
    h('nav', { class: 'sidebar', 'aria-label': 'Workspace' },
      h('div', { class: 'brand-logo', role: 'img', 'aria-label': 'Quorvane' }, h('img', { alt: '', height: 28, src: '/brand/quorvane-logo.svg' })),
      h('div', { class: 'nav-group' }, h('div', { class: 'nav-group-label' }, 'Library'), nav('Projects', 'folder-open', { active: true })),
      h('div', { class: 'nav-group' }, h('div', { class: 'nav-group-label' }, 'Publishing'),
        nav('Calendar', 'calendar-days'), nav('Social accounts', 'link-2'), nav('Analytics', 'chart-column')),
      h('div', { class: 'nav-group nav-secondary' }, nav('Settings', 'settings'), nav('Help Center', 'circle-help', { external: true }),
        nav('About', 'info'), nav('Discord', 'messages-square', { external: true })),
      h('div', { class: 'account-row' },
        h('button', { class: 'account-button', 'aria-label': 'Sign in to Quorvane', ...TIP },
          h('span', { class: 'avatar', 'aria-hidden': 'true' }, profile.initials),
          h('span', { class: 'nav-label account-text' }, h('span', { class: 'account-name' }, profile.displayName),
            h('span', { class: 'muted' }, profile.identity))),
        h('button', { type: 'button', 'aria-haspopup': 'menu', 'aria-expanded': 'false', 'data-state': 'closed', class: 'icon-button',
          'aria-label': 'Open account menu' }, glyph('more-horizontal', 16)))),
  ];
}

function card(item: ProjectItem, counts: RenderCounts, now: number): HTMLElement {
  const look = cardPresentation(item, counts, false, undefined);
  const results = cardResults(item, counts, undefined);
  const task = item.localTask;
  const sample = task.projectOrigin === 'sample';
  const fileName = task.sourceVideoPath ? displayFileName(task.sourceVideoPath) : '';
  const empty = (n: number) => Array.from({ length: n }, () => h('div', { class: 'cover-frame empty' }));
  let progress: HTMLElement | null = null;
  if (look.progress !== null) {
    const fill = h('span', { class: 'progress-fill' });
    fill.style.width = `${Math.round(look.progress * 100)}%`;
    progress = h('span', { class: 'progress-track', 'aria-hidden': 'true' }, fill);
  }
  return h('article', { class: `project-card tone-${look.tone}`, 'data-project-id': item.id, 'data-status': item.status,
    'data-project-origin': task.projectOrigin ?? null, 'data-onboarding-target': sample ? 'sample-project' : null },
  h('button', { class: 'card-open', 'aria-label': `Open ${displayTitle(item.title)}` },
    task.sourceVideoPath
      ? h('div', { class: 'project-cover cover-loading', 'data-cover-state': 'loading' }, ...empty(3))
      : h('div', { class: 'project-cover placeholder-collage' }, ...empty(5)),
    h('span', { class: 'status-badge', 'data-testid': 'card-overlay' }, look.overlay),
    progress),
  h('div', { class: 'card-body' },
    h('div', { class: 'card-title-row' },
      h('h3', { class: 'card-title', title: item.title }, displayTitle(item.title)),
      sample ? h('span', { class: 'chip' }, 'Sample') : task.llmMode ? h('span', { class: 'chip' }, recognitionModeLabel(task.llmMode)) : null),
    h('p', { class: 'card-meta', 'data-testid': 'card-meta' }, look.meta),
    item.status === 'failed' && item.error ? h('p', { class: 'card-error', 'data-testid': 'card-error' }, item.error) : null,
    h('div', { class: 'card-results' },
      h('span', { title: 'Highlight clips found' }, glyph('film', 14), ' ', results.clips),
      h('span', { title: results.renderedTitle }, glyph('play', 14), ' ', results.rendered)),
    h('div', { class: 'card-source' },
      task.sourceVideoPath
        ? h('span', null, fileName, ' · ', h('span', { class: 'muted' }, sourceNote(undefined)))
        : h('span', { title: 'This project is not available locally' }, 'Server source · ', h('span', { class: 'muted' }, 'Cloud project')),
      isActiveStatus(item.status)
        ? h('span', { class: 'time-left', title: timeLeftTitle(task), 'data-testid': 'time-left' }, timeLeftLabel(task, now))
        : null),
    h('div', { class: 'card-actions' },
      item.canContinue ? h('button', { class: 'btn btn-small' }, glyph('rotate-ccw', 14), ' Continue task') : null,
      task.sourceVideoPath
        ? h('button', { class: 'icon-button', 'aria-label': `Show ${fileName} in folder`, title: `Show ${fileName} in folder` }, glyph('folder-search', 16))
        : null,
      sample ? null : h('button', { class: 'icon-button danger', 'aria-label': 'Delete project', title: 'Delete project' }, glyph('trash-2', 16)))));
}

function library(items: ProjectItem[]): HTMLElement {
  // Every project under "All" with no search: render states come later.
  const noRenders = renderCounts([]);
  const counts: Record<Category, number> = { all: items.length, processing: 0, ready: 0, attention: 0 };
  for (const item of items) counts[categoryOf(item, noRenders)] += 1;
  const listed = items.length;
  const shown = items.slice(0, PAGE_SIZE);
  const now = Date.now();
  const pages = pageCount(listed);
  const viewMode = readStored(PROJECTS_VIEW_KEY) === 'list' ? 'list' : 'grid';
  const tabList = h('div', { role: 'tablist', 'aria-orientation': 'horizontal', class: 'tabs', 'aria-label': 'Project status', tabindex: '0',
    'data-orientation': 'horizontal' }, ...CATEGORIES.map(([value, label]) =>
    h('button', { type: 'button', role: 'tab', 'aria-selected': value === 'all' ? 'true' : 'false', 'data-state': value === 'all' ? 'active' : 'inactive',
      class: 'tab', tabindex: '-1', 'data-orientation': 'horizontal', 'data-radix-collection-item': true },
    `${label} `, h('span', { class: 'tab-count' }, String(counts[value])))));
  tabList.style.outline = 'none';
  const toggle = (mode: string, name: string, icon: GlyphName) =>
    h('button', { class: `toggle-button${viewMode === mode ? ' pressed' : ''}`, 'aria-label': name, 'aria-pressed': viewMode === mode ? 'true' : 'false', ...TIP },
      glyph(icon, 16));
  const search = h('input', { placeholder: 'Search projects', 'aria-label': 'Search projects', type: 'search', value: '' });
  return h('div', { class: 'library' },
    h('header', { class: 'page-heading' },
      h('div', null, h('h1', null, 'Projects'), h('p', { class: 'muted' }, 'Your source videos, analysis jobs, highlight clips, and local renders.')),
      h('span', { class: 'count', 'data-testid': 'project-count' }, items.length === 1 ? '1 project' : `${items.length} projects`)),
    h('section', { class: 'source-panel', 'aria-label': 'Add a video source', 'data-onboarding-target': 'add-source' },
      h('div', { class: 'source-heading' }, h('h2', null, 'Add a source'), h('p', { class: 'muted' }, 'Start a project with a video from this device.')),
      h('div', { class: 'source-tabs', role: 'tablist' },
        h('button', { role: 'tab', 'aria-selected': 'false', class: 'source-tab' }, 'Sample Project'),
        h('button', { role: 'tab', 'aria-selected': 'true', class: 'source-tab selected' }, 'Local file'),
        h('button', { role: 'tab', 'aria-selected': 'false', class: 'source-tab', disabled: true, title: 'Paste a video URL — coming soon' },
          'Paste URL ', h('span', { class: 'chip' }, 'Soon'))),
      h('div', { class: 'drop-zone', 'data-drop-active': 'false' },
        h('button', { class: 'picker' }, glyph('upload', 22), h('strong', null, 'Choose a local video'),
          h('span', { class: 'muted' }, 'or drag and drop a video here')))),
    h('div', { class: 'library-toolbar' },
      h('div', { dir: 'ltr', 'data-orientation': 'horizontal' }, tabList),
      h('div', { class: 'toolbar-tools' },
        h('label', { class: 'search' }, glyph('search', 16), search),
        h('div', { class: 'view-toggle', role: 'group', 'aria-label': 'Project view' },
          toggle('grid', 'Grid view', 'layout-grid'), toggle('list', 'List view', 'list')))),
    h('div', null),
    h('div', { class: `project-grid view-${viewMode}`, 'aria-label': 'Projects', role: 'list' }, ...shown.map((item) => card(item, noRenders, now))),
    pages > 1 ? h('nav', { class: 'pagination', 'aria-label': 'Project pages' },
      h('span', { class: 'muted' }, `1–${Math.min(PAGE_SIZE, listed)} of ${listed}`),
      h('button', { class: 'icon-button', 'aria-label': 'Previous page', disabled: true }, glyph('chevron-left', 16)),
      ...pageButtons(1, pages).map((p) => (p === '…'
        ? h('span', { class: 'page-gap' }, '…')
        : h('button', { class: `page-button${p === 1 ? ' current' : ''}`, 'aria-current': p === 1 ? 'page' : null }, String(p)))),
      h('button', { class: 'icon-button', 'aria-label': 'Next page' }, glyph('chevron-right', 16))) : null);
}

// Draws the library into `root` in place of index.html's loading card;
// false where it is not sure to be the first screen.
export function paintFirstScreen(root: HTMLElement, answers: SettledStartup | null): boolean {
  const items = firstScreenItems(answers, window.location);
  if (!items) return false;
  root.replaceChildren(
    h('div', { class: 'workspace' }, ...frame(), h('main', { class: 'workspace-content' }, library(items))),
    h('section', { class: 'toast-list', 'aria-label': 'Notifications' }),
  );
  return true;
}
