// React's start, the workspace's code, its style sheet, the interface font and
// the brand icon are all needed for the first screen, but the browser only
// learns of them one after the other (the entry imports them lazily; the style
// sheet names the font). Announcing them in the page's head lets the window fetch
// them side by side while the entry script is still being parsed.
import type { HtmlTagDescriptor, Plugin } from 'vite';

// The parts of Rollup's output bundle this looks at.
export interface BundleChunk {
  type: 'chunk';
  fileName: string;
  // Every module the chunk holds (the screen's module may share its chunk, which then has no facade).
  moduleIds: string[];
  isEntry: boolean;
  imports: string[];
  viteMetadata?: { importedCss: Set<string> };
}
export interface BundleAsset {
  type: 'asset';
  fileName: string;
}
export type BundleItem = BundleChunk | BundleAsset;

export interface FirstScreenOptions {
  // Modules (path endings) whose chunks draw the first screen, in the order they start.
  screenModules: string[];
  // Font file name pattern the first screen's text is set in.
  font: RegExp;
  // Public files the first screen shows.
  images: string[];
}

export function firstScreenPreloadTags(bundle: Record<string, BundleItem>, options: FirstScreenOptions): HtmlTagDescriptor[] {
  const items = Object.values(bundle);
  const chunks = new Map(items.filter((i): i is BundleChunk => i.type === 'chunk').map((c) => [c.fileName, c]));
  const screens = options.screenModules.map((module) => {
    const screen = [...chunks.values()].find((c) => c.moduleIds.some((id) => id.replaceAll('\\', '/').endsWith(module)));
    if (!screen) throw new Error(`first screen preloads: no chunk for ${module}`);
    return screen;
  });
  const entryFiles = new Set<string>();
  for (const c of chunks.values()) {
    if (!c.isEntry) continue;
    entryFiles.add(c.fileName);
    for (const i of c.imports) entryFiles.add(i);
  }

  // The screen's chunk and what it imports, minus what the entry already loads.
  const modules: string[] = [];
  const css = new Set<string>();
  const visit = (name: string) => {
    if (modules.includes(name) || entryFiles.has(name)) return;
    const chunk = chunks.get(name);
    if (!chunk) return;
    modules.push(name);
    for (const file of chunk.viteMetadata?.importedCss ?? []) css.add(file);
    chunk.imports.forEach(visit);
  };
  for (const screen of screens) visit(screen.fileName);

  const font = items.find((i) => i.type === 'asset' && options.font.test(i.fileName));
  if (!font) throw new Error(`first screen preloads: no font file matches ${options.font}`);

  const link = (attrs: Record<string, string | boolean>): HtmlTagDescriptor => ({ tag: 'link', attrs, injectTo: 'head' });
  return [
    ...modules.map((file) => link({ rel: 'modulepreload', crossorigin: true, href: `/${file}` })),
    ...[...css].map((file) => link({ rel: 'preload', as: 'style', href: `/${file}` })),
    link({ rel: 'preload', as: 'font', type: 'font/woff2', crossorigin: true, href: `/${font.fileName}` }),
    ...options.images.map((href) => link({ rel: 'preload', as: 'image', href })),
  ];
}

export function firstScreenPreloads(options: FirstScreenOptions): Plugin {
  return {
    name: 'quorvane-first-screen-preloads',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        if (!ctx.bundle) return [];
        return firstScreenPreloadTags(ctx.bundle as unknown as Record<string, BundleItem>, options);
      },
    },
  };
}
