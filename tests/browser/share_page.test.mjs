// The share page in a real browser (Debian's chromium, headless), against the real peer server.
//
// The helper program (browser_share_server) runs the server on 127.0.0.1 with a fresh database
// and three shares: one to download at once, one that waits for approval, one that is declined.
// It prints one JSON line describing them, then one line per event the server emits; it takes
// "approve <requestId>", "reject <requestId>" and "quit" on its standard input.
//
// Usage: node share_page.test.mjs <helper program> <artifact folder>
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import puppeteer from 'puppeteer-core';

const CHROMIUM = '/usr/bin/chromium';
const STEP_TIMEOUT_MS = 15000;

const [helperPath, artifactDir] = process.argv.slice(2);
if (!helperPath || !artifactDir) {
  console.error('usage: node share_page.test.mjs <helper program> <artifact folder>');
  process.exit(2);
}
fs.mkdirSync(artifactDir, { recursive: true });

let passed = 0;
let failed = 0;
function check(condition, what) {
  if (condition) {
    passed += 1;
    console.log(`ok - ${what}`);
  } else {
    failed += 1;
    console.log(`not ok - ${what}`);
  }
}

function sha256File(file) {
  return createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

// ---- the helper ----

const helper = spawn(helperPath, [], { stdio: ['pipe', 'pipe', 'inherit'] });
const lines = readline.createInterface({ input: helper.stdout });
const pendingEvents = [];
const eventWaiters = [];
let setupResolve;
const setupLine = new Promise((resolve) => { setupResolve = resolve; });
lines.on('line', (line) => {
  let message;
  try { message = JSON.parse(line); } catch { return; }
  if (message.port) { setupResolve(message); return; }
  if (message.event) {
    const waiter = eventWaiters.findIndex((w) => w.name === message.event);
    if (waiter >= 0) eventWaiters.splice(waiter, 1)[0].resolve(message.payload);
    else pendingEvents.push(message);
  }
});

function nextEvent(name) {
  const index = pendingEvents.findIndex((e) => e.event === name);
  if (index >= 0) return Promise.resolve(pendingEvents.splice(index, 1)[0].payload);
  return withTimeout(new Promise((resolve) => eventWaiters.push({ name, resolve })), `event ${name}`);
}

function tell(command) {
  helper.stdin.write(`${command}\n`);
}

function withTimeout(promise, what, ms = STEP_TIMEOUT_MS) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms); }),
  ]).finally(() => clearTimeout(timer));
}

// ---- the browser ----

async function newPage(browser, downloadDir) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1200, height: 760 });
  page.on('pageerror', (error) => check(false, `no script error on the page (${error.message})`));
  const session = await page.createCDPSession();
  // A browser that prefers Simplified Chinese (navigator.languages follows Accept-Language).
  const userAgent = (await browser.userAgent()).replace('HeadlessChrome', 'Chrome');
  await session.send('Emulation.setUserAgentOverride', { userAgent, acceptLanguage: 'zh-CN,zh;q=0.9,en;q=0.5' });
  fs.mkdirSync(downloadDir, { recursive: true });
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloadDir, eventsEnabled: true });
  const downloads = [];
  session.on('Browser.downloadWillBegin', (event) => downloads.push({ guid: event.guid, name: event.suggestedFilename }));
  const completed = new Map();
  session.on('Browser.downloadProgress', (event) => {
    if (event.state === 'completed' || event.state === 'canceled') completed.set(event.guid, event.state);
  });
  async function waitForDownload() {
    await withTimeout((async () => {
      for (;;) {
        const done = downloads.find((d) => completed.has(d.guid));
        if (done) return done;
        await new Promise((r) => setTimeout(r, 50));
      }
    })(), 'download to complete');
    const done = downloads.find((d) => completed.has(d.guid));
    return { name: done.name, state: completed.get(done.guid), file: path.join(downloadDir, done.name) };
  }
  return { page, waitForDownload };
}

async function visible(page, selector) {
  return page.$eval(selector, (el) => !el.hidden && el.offsetParent !== null).catch(() => false);
}

async function waitVisible(page, selector, what) {
  await withTimeout(page.waitForFunction(
    (s) => { const el = document.querySelector(s); return el && !el.hidden && el.offsetParent !== null; },
    { polling: 50 }, selector), what);
}

async function shot(page, name) {
  await page.screenshot({ path: path.join(artifactDir, `${name}.png`) });
}

async function main() {
  const setup = await withTimeout(setupLine, 'helper to start');
  const base = `http://127.0.0.1:${setup.port}`;
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--lang=zh-CN', '--disable-dev-shm-usage'],
  });
  try {
    // 1. A share without approval: type its code, preview, claim, download.
    {
      const { page, waitForDownload } = await newPage(browser, path.join(artifactDir, 'downloads-direct'));
      await page.goto(`${base}/s`, { waitUntil: 'load' });
      check(await page.title() === '岚舟 · 文件提取', 'page opens in Simplified Chinese for a zh-CN browser');
      check(await page.evaluate(() => document.activeElement.classList.contains('otp-box')), 'focus starts in the first box');
      await page.keyboard.type(setup.direct.code.toUpperCase(), { delay: 20 });
      const code = await page.$$eval('.otp-box', (boxes) => boxes.map((b) => b.value).join(''));
      check(code === setup.direct.code, 'four typed characters fill the four boxes in lower case');
      // Keys that arrive faster than the page's timers (a quick typist, a busy machine) still
      // land one per box: clear the boxes and type the code again with no pause at all.
      await page.$$eval('.otp-box', (boxes) => { boxes.forEach((b) => { b.value = ''; }); });
      await page.focus('.otp-box');
      await page.keyboard.type(setup.direct.code);
      const burst = await page.$$eval('.otp-box', (boxes) => boxes.map((b) => b.value).join(''));
      check(burst === setup.direct.code, `a burst of four keys fills the four boxes in order (${burst})`);
      await page.keyboard.type('x');
      const afterFifth = await page.$$eval('.otp-box', (boxes) => boxes.map((b) => b.value).join(''));
      check(afterFifth === setup.direct.code, `a fifth character goes nowhere (${afterFifth})`);
      await waitVisible(page, '#previewCard', 'preview card');
      check(await page.$eval('#previewName', (el) => el.textContent) === setup.direct.fileName, 'preview names the file');
      check(await page.$eval('#extractBtn', (el) => !el.disabled), 'extract button enabled for a full code');
      await shot(page, 'form-view');
      await page.click('#extractBtn');
      await waitVisible(page, '#readyView', 'ready view');
      check(await page.$eval('#readyName', (el) => el.textContent) === setup.direct.fileName, 'ready view names the file');
      await shot(page, 'ready-view');
      await page.click('#downloadBtn');
      const download = await waitForDownload();
      check(download.state === 'completed', 'download completes');
      check(download.name === setup.direct.fileName, `download keeps its CJK name (${download.name})`);
      check(sha256File(download.file) === setup.direct.sha256, 'downloaded bytes match the shared file (SHA-256)');
      check(await page.$eval('#downloadLabel', (el) => el.textContent) === '下载已开始', 'button says the download started');

      // Switching the language re-labels the page at once and is remembered.
      await page.select('#langSelect', 'en');
      check(await page.$eval('#readyTitle', (el) => el.textContent) === 'File is Ready', 'English texts after choosing English');
      await page.close();
    }

    // 2. A share that needs approval, opened by its link: waits until the owner approves.
    {
      const { page, waitForDownload } = await newPage(browser, path.join(artifactDir, 'downloads-approved'));
      await page.goto(`${base}/s/${setup.approved.code}`, { waitUntil: 'load' });
      check(await page.title() === 'Velmaren · File Extraction', 'the chosen language is remembered');
      const prefilled = await page.$$eval('.otp-box', (boxes) => boxes.map((b) => b.value).join(''));
      check(prefilled === setup.approved.code, 'the link prefills the code');
      await page.click('#extractBtn');
      await waitVisible(page, '#waitPending', 'waiting view');
      const request = await nextEvent('share-download-request');
      check(request.fileName === setup.approved.fileName, 'the owner is asked about the right file');
      // Stays waiting across polls until the owner answers.
      await new Promise((r) => setTimeout(r, 4500));
      check(await visible(page, '#waitPending'), 'still waiting while the owner has not answered');
      check(!(await visible(page, '#readyView')), 'no ready view before the approval');
      await shot(page, 'waiting-view');
      tell(`approve ${request.requestId}`);
      await waitVisible(page, '#readyView', 'ready view after approval');
      await page.click('#downloadBtn');
      const download = await waitForDownload();
      check(download.state === 'completed' && download.name === setup.approved.fileName, 'approved download completes under its name');
      check(sha256File(download.file) === setup.approved.sha256, 'approved download bytes match (SHA-256)');
      await page.close();
    }

    // 3. A declined request shows the rejected part, whose retry returns to the form.
    {
      const { page } = await newPage(browser, path.join(artifactDir, 'downloads-declined'));
      await page.goto(`${base}/s/${setup.declined.code}`, { waitUntil: 'load' });
      await page.click('#extractBtn');
      const request = await nextEvent('share-download-request');
      tell(`reject ${request.requestId}`);
      await waitVisible(page, '#waitRejected', 'rejected view');
      check(await page.$eval('#rejectTitle', (el) => el.textContent) === 'Download Request Rejected', 'rejected texts');
      await shot(page, 'rejected-view');
      await page.click('#retryBtn');
      await waitVisible(page, '#formView', 'form after retry');
      await page.close();
    }

    // 4. A one-time share claimed once: the next claim is refused in the chosen language.
    {
      const first = await newPage(browser, path.join(artifactDir, 'downloads-once'));
      await first.page.goto(`${base}/s/${setup.oneTime.code}`, { waitUntil: 'load' });
      await first.page.click('#extractBtn');
      await waitVisible(first.page, '#readyView', 'ready view of the one-time share');
      await first.page.close();
      const { page } = await newPage(browser, path.join(artifactDir, 'downloads-twice'));
      await page.goto(`${base}/s/${setup.oneTime.code}`, { waitUntil: 'load' });
      await page.click('#extractBtn');
      await waitVisible(page, '#errorBox', 'refusal of the second claim');
      check(await page.$eval('#errorBox', (el) => el.textContent) === 'This one-time share has already been claimed.',
        'the one-time refusal is shown in the chosen language');
      await shot(page, 'one-time-refused');
      await page.close();
    }

    // 5. A code that leads nowhere: the server renders the error and the boxes are marked.
    {
      const { page } = await newPage(browser, path.join(artifactDir, 'downloads-unknown'));
      await page.goto(`${base}/s/zzzz`, { waitUntil: 'load' });
      check(await visible(page, '#errorBox'), 'unknown code shows the error box');
      check(await page.$eval('#errorBox', (el) => el.textContent) ===
        'Extraction code does not exist or file has been withdrawn by owner', 'server message shown in the chosen language');
      check(await page.$$eval('.otp-box.is-error', (boxes) => boxes.length) === 4, 'all four boxes marked');
      await shot(page, 'error-view');
      await page.close();
    }

    // 5. The error of a partial code goes once the boxes hold another code: the file found for
    // the full code never shows beside it.
    {
      const { page } = await newPage(browser, path.join(artifactDir, 'downloads-partial'));
      await page.goto(`${base}/s/${setup.direct.code.slice(0, 2)}`, { waitUntil: 'load' });
      check(await visible(page, '#errorBox'), 'a partial code from the link shows the server\'s error');
      await page.focus('.otp-box:nth-child(3)');
      await page.keyboard.type(setup.direct.code.slice(2), { delay: 20 });
      await waitVisible(page, '#previewCard', 'preview card after completing the code');
      check(!(await visible(page, '#errorBox')), 'the partial code\'s error is gone once the file is found');
      await shot(page, 'partial-then-found');
      await page.close();
    }

    // 6. A ready page left open past its token's five minutes: the expiry text and "重新提取",
    // never "下载已开始"; the button then claims the file again.
    {
      const { page } = await newPage(browser, path.join(artifactDir, 'downloads-expired'));
      await page.goto(`${base}/s/${setup.direct.code}`, { waitUntil: 'load' });
      await page.select('#langSelect', 'zh-CN');
      await page.click('#extractBtn');
      await waitVisible(page, '#readyView', 'ready view');
      await page.evaluate(() => { const real = Date.now; Date.now = () => real() + 6 * 60 * 1000; });
      await page.click('#downloadBtn');
      await waitVisible(page, '#downloadError', 'the download error');
      check(await page.$eval('#downloadError', (el) => el.textContent) === '该分享已过期', 'an expired token shows the expiry text');
      check(await page.$eval('#downloadLabel', (el) => el.textContent) === '重新提取', 'and offers to claim the file again');
      await shot(page, 'expired-token');
      await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('#downloadBtn')]);
      check(await visible(page, '#formView') || await visible(page, '#readyView'), 'claiming again opens the page anew');
      await page.close();
    }
  } finally {
    await browser.close();
  }
}

try {
  await main();
} catch (error) {
  check(false, `browser flow (${error.message})`);
}
tell('quit');
helper.stdin.end();
await withTimeout(once(helper, 'exit'), 'helper to exit', 5000).catch(() => helper.kill('SIGKILL'));
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
