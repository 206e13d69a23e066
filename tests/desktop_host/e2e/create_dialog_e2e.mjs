// End-to-end: the "Create clips" dialog refuses a file that is no video.
// Random bytes named noise.mp4, then a real video, are chosen through the
// host's file dialog: the first is named as unreadable and cannot be
// queued; the second is accepted.
//
// usage: node create_dialog_e2e.mjs <quorvane_app> <sample installer> <ui folder> <temp base> <artifact folder>
import { randomBytes } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { answerDialogsWith, launchChromium, makeChecks, makeHome, makeTestVideo, withSampleApp } from './harness.mjs';

const [appBinary, installer, uiDir, tempArg, artifactArg] = process.argv.slice(2);
const { home, env } = makeHome(tempArg, 'create-dialog-e2e-');
const artifacts = path.resolve(artifactArg);
mkdirSync(artifacts, { recursive: true });
const { check, finish } = makeChecks();

const noise = path.join(home, 'videos', 'noise.mp4');
const video = path.join(home, 'videos', 'match.mp4');

async function dialogChecks(app) {
  const context = await launchChromium(uiDir, home);
  try {
    const page = await context.newPage();
    await page.goto(`${app.origin}/#qv-bridge-token=${app.token}`);
    const submit = '.production-dialog .dialog-footer button.btn-primary';
    const chooseAndOpen = async (name) => {
      await page.click('text=Choose a local video', { timeout: 30000 });
      await page.waitForSelector(`[data-testid="selection-name"]:has-text("${name}")`, { timeout: 10000 });
      await page.click('button:has-text("Generate clips")');
      await page.waitForSelector('.production-dialog', { timeout: 10000 });
    };

    await chooseAndOpen('noise.mp4');
    const alert = await page.waitForSelector('.production-dialog [role="alert"]', { timeout: 15000 })
      .then((el) => el.textContent(), (e) => String(e));
    check('random bytes are named as no readable video', alert === "noise.mp4 isn't a video Quorvane can read. Choose another file.", alert);
    check('and cannot be queued', await page.$eval(submit, (b) => b.disabled));
    await page.screenshot({ path: path.join(artifacts, 'create-dialog-not-a-video-chromium.png') });

    await page.keyboard.press('Escape');
    await page.click('button[aria-label="Remove selected videos"]');
    await chooseAndOpen('match.mp4');
    // The real video's preview has loaded by the time its length shows.
    await page.waitForSelector('.production-source h3 .muted', { timeout: 15000 });
    check('a real video raises no warning', (await page.$('.production-dialog [role="alert"]')) === null);
    check('and can be queued', await page.$eval(submit, (b) => !b.disabled));
  } finally {
    await context.close();
  }
}

await withSampleApp({
  appBinary, installer, home, env, check,
  beforeStart: () => {
    mkdirSync(path.dirname(noise), { recursive: true });
    writeFileSync(noise, randomBytes(64 * 1024));
    makeTestVideo(video);
    // One answer per file dialog, in order.
    answerDialogsWith(home, env, [noise]);
    writeFileSync(env.QUORVANE_TEST_DIALOG_ANSWERS, `${JSON.stringify([noise])}\n${JSON.stringify([video])}\n`);
  },
}, dialogChecks);
finish();
