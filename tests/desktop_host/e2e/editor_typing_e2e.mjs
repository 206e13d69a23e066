// End-to-end: typing into the editor's intro-title box in headless Chromium
// on a slowed processor. Thirty characters typed at 60 per second and a
// click elsewhere at once, or Ctrl+S at once: the saved edit project holds
// the whole text.
//
// usage: node editor_typing_e2e.mjs <quorvane_app> <sample installer> <ui folder> <temp base> <artifact folder>
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { launchChromium, makeChecks, makeHome, pointAssetsAt, withSampleApp } from './harness.mjs';

const [appBinary, installer, uiDir, tempArg, artifactArg] = process.argv.slice(2);
const { home, env } = makeHome(tempArg, 'editor-typing-e2e-');
const artifacts = path.resolve(artifactArg);
mkdirSync(artifacts, { recursive: true });
const { check, finish } = makeChecks();

const TYPED = 'Clutch elimination at the end!';

async function typingChecks(app, sampleId, fileBase) {
  const context = await launchChromium(uiDir, home, { viewport: { width: 1440, height: 900 } });
  try {
    await pointAssetsAt(context, fileBase);
    const probe = await context.newPage();
    await probe.goto(`${app.origin}/#qv-bridge-token=${app.token}`);
    const bundle = await probe.evaluate((localId) => window.__QUORVANE__.invoke('load_task_artifacts', { localId }), sampleId);
    const highlights = (bundle?.highlightScript?.highlights?.length ? bundle.highlightScript.highlights : bundle?.manifest?.highlights) ?? [];
    const clipId = (typeof highlights[0]?.id === 'string' && highlights[0].id.trim()) || 'clip-001';
    const label = `editor-${sampleId}-${clipId}`.replace(/[^A-Za-z0-9_:/-]/g, '-');
    const query = new URLSearchParams({ 'editor-task': sampleId, 'editor-title': 'Sample clip', 'editor-clip': clipId });

    const editor = await context.newPage();
    const pageErrors = [];
    editor.on('pageerror', (e) => pageErrors.push(e.message));
    await editor.goto(`${app.origin}/?${query}#qv-bridge-token=${app.token}&qv-window=${encodeURIComponent(label)}`);
    await editor.waitForSelector('.editor-page .timeline-ruler', { timeout: 60000 });
    await editor.click('.rail-button:has-text("Elements")');
    await editor.click('.element-row:has-text("Intro title")');
    const box = '[aria-label="Intro title text"]';
    await editor.waitForSelector(box, { timeout: 10000 });
    await editor.fill(box, '');
    await editor.locator(box).blur();

    const cdp = await context.newCDPSession(editor);
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 6 });
    const savedText = async () => {
      const done = await editor.waitForFunction(() => /Saved/.test(document.querySelector('.editor-save')?.textContent ?? ''),
        null, { timeout: 30000 }).then(() => true, (e) => String(e));
      const stored = await editor.evaluate(([localId, clip]) => window.__QUORVANE__.invoke('load_edit_project', { localId, clipId: clip }),
        [sampleId, clipId]);
      const intro = (stored?.editProject?.spec?.elements ?? []).find((e) => e?.type === 'intro_title');
      return done === true ? intro?.text : done;
    };

    // Typed, then saved at once with the focus still in the box.
    await editor.click(box);
    await editor.keyboard.type(TYPED, { delay: 16 });
    await editor.keyboard.press('Control+s');
    const first = await savedText();
    check('Ctrl+S straight after typing saves every character', first === TYPED, JSON.stringify(first));

    // More typed, a click elsewhere at once, then saved.
    await editor.click(box);
    await editor.keyboard.press('End');
    await editor.keyboard.type(' GG', { delay: 16 });
    await editor.click('[aria-label="Element detail"] h2');
    await editor.keyboard.press('Control+s');
    const second = await savedText();
    check('a click elsewhere straight after typing keeps every character', second === `${TYPED} GG`, JSON.stringify(second));
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
    await editor.screenshot({ path: path.join(artifacts, 'editor-typing.png') });
    check('no page errors', pageErrors.length === 0, pageErrors.join(' | '));
  } finally {
    await context.close();
  }
}

await withSampleApp({ appBinary, installer, home, env, check }, typingChecks);
finish();
