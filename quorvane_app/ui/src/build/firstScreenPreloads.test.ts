import { describe, expect, it } from 'vitest';
import { firstScreenPreloadTags, type BundleItem } from './firstScreenPreloads';

const chunk = (fileName: string, moduleId: string | null, imports: string[], css: string[] = [], isEntry = false): BundleItem => ({
  type: 'chunk', fileName, moduleIds: moduleId ? [moduleId, `${moduleId}?shared`] : ['/ui/src/shared.ts'], isEntry, imports, viteMetadata: { importedCss: new Set(css) },
});
const asset = (fileName: string): BundleItem => ({ type: 'asset', fileName });

const bundle: Record<string, BundleItem> = Object.fromEntries(
  [
    chunk('assets/index-a.js', '/ui/src/main.tsx', ['assets/react-b.js'], ['assets/index-a.css'], true),
    chunk('assets/react-b.js', null, []),
    chunk('assets/Workspace-c.js', '/ui/src/workspace/Workspace.tsx', ['assets/react-b.js', 'assets/radix-d.js'], ['assets/Workspace-c.css']),
    chunk('assets/radix-d.js', null, ['assets/react-b.js', 'assets/Workspace-c.js'], ['assets/radix-d.css']),
    chunk('assets/EditorPage-e.js', '/ui/src/editor/EditorPage.tsx', ['assets/radix-d.js']),
    asset('assets/inter-latin-wght-normal-f.woff2'),
    asset('assets/inter-cyrillic-wght-normal-g.woff2'),
  ].map((i) => [i.fileName, i]),
);
const options = { screenModules: ['src/workspace/Workspace.tsx'], font: /inter-latin-wght-normal-[^/]*\.woff2$/, images: ['/brand/icon.svg'] };

describe('first screen preloads', () => {
  it('announces the screen chunk and its own imports, their style sheets, the font and the images, not what the entry loads', () => {
    const tags = firstScreenPreloadTags(bundle, options).map((t) => t.attrs);
    expect(tags).toEqual([
      { rel: 'modulepreload', crossorigin: true, href: '/assets/Workspace-c.js' },
      { rel: 'modulepreload', crossorigin: true, href: '/assets/radix-d.js' },
      { rel: 'preload', as: 'style', href: '/assets/Workspace-c.css' },
      { rel: 'preload', as: 'style', href: '/assets/radix-d.css' },
      { rel: 'preload', as: 'font', type: 'font/woff2', crossorigin: true, href: '/assets/inter-latin-wght-normal-f.woff2' },
      { rel: 'preload', as: 'image', href: '/brand/icon.svg' },
    ]);
  });

  it.each([
    ['screen module', { ...options, screenModules: ['src/workspace/Workspace.tsx', 'src/Missing.tsx'] }, /no chunk for src\/Missing.tsx/],
    ['font', { ...options, font: /nope\.woff2$/ }, /no font file/],
  ])('fails the build when the %s is not in the bundle', (_what, opts, message) => {
    expect(() => firstScreenPreloadTags(bundle, opts)).toThrow(message);
  });
});
