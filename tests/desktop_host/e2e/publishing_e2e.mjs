// End-to-end: the publishing views in headless Chromium against the real
// program through the test bridge, signed out (no cloud service). Two drafts
// of the local publishing store, scheduled through the store's commands,
// appear once each on the calendar in their day-part slots; a cancelled one
// leaves it; the schedule dialog opens on the sample project's clips from the
// calendar; the social accounts and analytics pages show their signed-out
// states; a rendered clip's "Publish" asks for a sign-in first. The page runs
// in Berlin time.
//
// usage: node publishing_e2e.mjs <quorvane_app> <sample installer> <ui folder> <temp base> <artifact folder>
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { launchChromium, makeChecks, makeHome, openBridgePage, withSampleApp } from './harness.mjs';

const [appBinary, installer, uiDir, tempArg, artifactArg] = process.argv.slice(2);
const { home, env } = makeHome(tempArg, 'publishing-e2e-');
const artifacts = path.resolve(artifactArg);
mkdirSync(artifacts, { recursive: true });
const { check, finish } = makeChecks();

const invoke = (page, cmd, args) => page.evaluate(([c, a]) => window.__QUORVANE__.invoke(c, a), [cmd, args]);

async function textOf(page, selector) {
  return page.$$eval(selector, (els) => els.map((e) => e.textContent.trim()));
}

async function publishingChecks(app, sampleId, fileBase) {
  // Berlin time, where the day parts and US English times are read.
  const context = await launchChromium(uiDir, home, { viewport: { width: 1440, height: 960 }, timezoneId: 'Europe/Berlin' });
  try {
    const { page, pageErrors } = await openBridgePage(context, app, fileBase);
    await page.waitForSelector(`[data-project-id="${sampleId}"]`, { timeout: 30000 });

    // Two drafts of the sample's video, scheduled on the 10th of this month at
    // 05:59 and 19:00 local time; a third cancelled.
    const tasks = await invoke(page, 'get_tasks', {});
    const source = tasks.find((t) => t.localId === sampleId).sourceVideoPath;
    const added = await invoke(page, 'add_publishing_tasks', { paths: [source, source, source], platform: 'youtube' });
    check('the store adds three drafts', Array.isArray(added) && added.length === 3, JSON.stringify(added).slice(0, 300));
    // Instants built in the page, so in its time zone.
    const times = (await page.evaluate(() => {
      const now = new Date();
      return [[10, 5, 59], [10, 19, 0], [11, 12, 0]].map(([d, h, m]) => new Date(now.getFullYear(), now.getMonth(), d, h, m).toISOString());
    })).map((t) => new Date(t));
    const drafts = added;
    for (const [i, task] of drafts.entries()) {
      await invoke(page, 'update_publishing_task', { task: {
        ...task, title: `Draft ${i + 1}`, sourceProjectId: sampleId, sourceClipId: `clip-${i + 1}`,
        status: i === 2 ? 'cancelled' : 'scheduled', scheduledAt: times[i].toISOString(),
      } });
    }

    await page.click('nav >> button:has-text("Calendar")');
    await page.waitForSelector('.calendar-month.shown .calendar-grid', { timeout: 20000 });
    const shown = await page.waitForFunction(() => document.querySelectorAll('.calendar-month.shown .calendar-entry').length >= 2
      ? [...document.querySelectorAll('.calendar-month.shown .calendar-entry')].map((e) => `${e.closest('[data-slot]').dataset.slot}:${e.querySelector('strong').textContent}`)
      : false, null, { timeout: 20000 }).then((h) => h.jsonValue(), (e) => String(e));
    check('the two scheduled drafts show once each in their day-part slots', JSON.stringify(shown) === JSON.stringify(['early:Draft 1', 'evening:Draft 2']),
      JSON.stringify(shown));
    const notice = await textOf(page, '.inline-notice');
    check('signed out, the calendar says why the cloud part is missing',
      notice.some((t) => t.includes('Sign in to load your calendar') && t.includes('Sign in to sync the publishing calendar.')), JSON.stringify(notice));
    const header = await page.textContent('.calendar-header');
    check('the header counts the posts in view and the tabs count scheduled ones', /2 posts in view/.test(header) && /Scheduled\s*2/.test(header), header);
    // The account and the time are the two lines of an entry's meta text.
    const times12 = (await textOf(page, '.calendar-month.shown .calendar-entry-meta')).map((t) => t.split('\n')[1]);
    check('entry times read in US English', JSON.stringify(times12) === JSON.stringify(['5:59 AM', '7:00 PM']), JSON.stringify(times12));
    await page.screenshot({ path: path.join(artifacts, 'publishing-calendar-chromium.png') });

    // Switching months empties the grid; "Today" brings the drafts back.
    await page.click('.calendar-nav >> button[aria-label="Next month"]');
    await page.waitForFunction(() => document.querySelectorAll('.calendar-month.shown .calendar-entry').length === 0, null, { timeout: 10000 });
    await page.click('.calendar-nav >> button:has-text("Today")');
    await page.waitForFunction(() => document.querySelectorAll('.calendar-month.shown .calendar-entry').length === 2, null, { timeout: 10000 });

    // Scheduling from a slot: the project selection, then the dialog on the sample's clips.
    await page.hover('[data-slot="evening"]');
    await page.click('[data-slot="evening"] button[aria-label^="Schedule a post for"]');
    await page.waitForSelector('.project-select-dialog', { timeout: 10000 });
    await page.click('.project-select-card >> nth=0');
    await page.waitForSelector('.schedule-dialog-select', { timeout: 30000 });
    const clipCount = await page.$$eval('.schedule-clip', (els) => els.length);
    check('the schedule dialog lists the sample project clips', clipCount > 0, String(clipCount));
    await page.click('button:has-text("Continue to scheduling")');
    await page.waitForSelector('.schedule-dialog-schedule', { timeout: 10000 });
    const rules = await page.textContent('.schedule-toolbar');
    check('the first post time starts at the clicked day at 19:00', new RegExp(`Starts \\w{3} 10 · 7:00 PM`).test(rules), rules);
    const inspector = await page.waitForFunction(() => {
      const t = document.querySelector('.schedule-inspector')?.textContent ?? '';
      return t.includes('Loading publishing accounts') ? false : t;
    }, null, { timeout: 20000 }).then((h) => h.jsonValue(), (e) => String(e));
    check('without a connected channel the dialog offers to connect one', inspector.includes('Connect a social account'), inspector);
    const submit = await page.$eval('.schedule-toolbar .btn-primary', (b) => [b.textContent, b.disabled]);
    check('with no destination nothing can be submitted', submit[0] === 'Schedule 0 posts' && submit[1] === true, JSON.stringify(submit));
    await page.screenshot({ path: path.join(artifacts, 'publishing-schedule-dialog-chromium.png') });
    await page.click('button:has-text("Calendar view")');
    await page.waitForSelector('.mini-calendar');
    await page.screenshot({ path: path.join(artifacts, 'publishing-schedule-dialog-calendar-chromium.png') });
    await page.click('button[aria-label="Close schedule posts"]');

    // Social accounts and analytics, signed out.
    await page.click('nav >> button:has-text("Social accounts")');
    await page.waitForSelector('.social-page', { timeout: 20000 });
    const social = await page.waitForFunction(() => document.querySelector('.social-page')?.textContent.includes('No social accounts connected')
      && document.querySelector('.social-page').textContent, null, { timeout: 10000 }).then((h) => h.jsonValue(), (e) => String(e));
    check('the social accounts page shows no connected account', social.includes('Latest connection') && social.includes('Not connected'), social.slice(0, 300));
    await page.click('nav >> button:has-text("Analytics")');
    const analytics = await page.waitForFunction(() => {
      const t = document.querySelector('.analytics-page')?.textContent ?? '';
      return t.includes('Publishing analytics are unavailable') ? t : false;
    }, null, { timeout: 20000 }).then((h) => h.jsonValue(), (e) => String(e));
    check('signed out, analytics ask for a sign-in', analytics.includes('Sign in to load publishing analytics.'), analytics.slice(0, 300));

    // A cancelled draft leaves the calendar.
    await invoke(page, 'update_publishing_task', { task: { ...drafts[0], title: 'Draft 1', sourceProjectId: sampleId, status: 'cancelled', scheduledAt: times[0].toISOString() } });
    await page.click('nav >> button:has-text("Calendar")');
    const left = await page.waitForFunction(() => {
      const e = [...document.querySelectorAll('.calendar-month.shown .calendar-entry strong')].map((x) => x.textContent);
      return e.length === 1 ? e : false;
    }, null, { timeout: 20000 }).then((h) => h.jsonValue(), (e) => String(e));
    check('the cancelled draft no longer shows', JSON.stringify(left) === JSON.stringify(['Draft 2']), JSON.stringify(left));

    // A rendered clip's Publish asks for a sign-in while signed out.
    await page.click('nav >> button:has-text("Projects")');
    await page.click(`[data-project-id="${sampleId}"] .card-open`);
    await page.waitForSelector('[role="tablist"][aria-label="Clip status"]', { timeout: 30000 });
    // A clip rendered through the page, unless the sample already has one.
    let publish = await page.waitForSelector('.clip-card button:has-text("Publish")', { timeout: 5000 }).then(() => true, () => false);
    if (!publish) {
      await page.click('[role="tab"]:has-text("Original clips")');
      const clipId = await page.waitForSelector('.clip-card .clip-select', { timeout: 10000 })
        .then(() => page.$eval('.clip-card:has(.clip-select)', (c) => c.dataset.clipId), () => '');
      if (clipId) {
        await page.click(`.clip-card[data-clip-id="${clipId}"] .clip-select`);
        await page.click('button:has-text("Render selected")');
        await page.click('[role="tab"]:has-text("Rendered")');
        publish = await page.waitForSelector(`.clip-card[data-clip-id="${clipId}"] button:has-text("Publish")`, { timeout: 240000 })
          .then(() => true, (e) => String(e));
        check('a clip rendered through the page offers Publish', publish === true, String(publish));
      }
    }
    if (publish === true) {
      await page.click('.clip-card button:has-text("Publish") >> nth=0');
      const prompt = await page.waitForSelector('.sign-in-prompt', { timeout: 10000 }).then((e) => e.textContent(), (e) => String(e));
      check('Publish while signed out opens the sign-in prompt', prompt.includes('Sign in to publish'), prompt);
      await page.screenshot({ path: path.join(artifacts, 'publishing-sign-in-prompt-chromium.png') });
      await page.click('.sign-in-prompt button:has-text("Sign in")');
      const signIn = await page.waitForSelector('text=Sign in to Quorvane', { timeout: 10000 }).then(() => true, (e) => String(e));
      check('its Sign in button shows the sign-in page', signIn === true, String(signIn));
    } else {
      console.log('skip publish prompt: no clip could be rendered in this build');
    }
    check('no uncaught page error', pageErrors.length === 0, pageErrors.join('; '));
  } finally {
    await context.close();
  }
}

await withSampleApp({ appBinary, installer, home, env, check }, publishingChecks);
finish();
