// The pages in the real program, one launch on one host of a private LAN: the first run's
// settings record and its push to the native side, the personal key sealed at rest, the eight
// documents without console errors, the theme (stored light and dark, and "auto" following the
// emulated system scheme), a language change reaching an open secondary window without a reload,
// a bound device named with markup shown as text, Ctrl+Q and a page's own quit request together
// opening one confirmation, accessibility checks and screenshots with a colour count.
//
// Usage: node pages.test.mjs <velmaren-test-build> <artifact folder>
// Exits 77 (skipped) without root, since it only runs inside network namespaces.
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { NetnsLan } from './lib/netns_lan.mjs';
import { DesktopHost } from './lib/desktop_host.mjs';
import { waitFor, withTimeout } from './lib/cdp.mjs';
import { check, failedCount, finish } from './lib/checks.mjs';
import { openMain } from './lib/main_page.mjs';
import { colourCount } from './lib/png.mjs';
import { describeViolations, seriousViolations } from './lib/axe.mjs';

const [program, artifactDir] = process.argv.slice(2);
if (!program || !artifactDir) {
  console.error('usage: node pages.test.mjs <velmaren-test-build> <artifact folder>');
  process.exit(2);
}
fs.mkdirSync(artifactDir, { recursive: true });

const invoke = (channel, ...args) => `window.__velmarenShell.invoke(${JSON.stringify(channel)}, ${JSON.stringify(args)})`;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The errors a page reports while it loads again from the start: exceptions, console.error
// calls and the engine's own error entries (a refused resource, a CSP violation).
async function reloadCollectingErrors(page) {
  const errors = [];
  page.listeners.push((message) => {
    if (message.method === 'Runtime.exceptionThrown') {
      const details = message.params.exceptionDetails;
      errors.push(`exception: ${details.exception?.description || details.text}`);
    } else if (message.method === 'Runtime.consoleAPICalled' && message.params.type === 'error') {
      errors.push(`console.error: ${message.params.args.map((a) => a.value ?? a.description).join(' ')}`);
    } else if (message.method === 'Log.entryAdded' && message.params.entry.level === 'error') {
      errors.push(`log: ${message.params.entry.text} ${message.params.entry.url || ''}`);
    }
  });
  await page.send('Runtime.enable');
  await page.send('Log.enable');
  await page.send('Page.enable');
  await page.send('Page.reload', { ignoreCache: true });
  await pause(300);
  await page.waitForExpression("document.readyState === 'complete' && !!document.querySelector('#app > *')",
    `${page.target.url} loaded again`, 20000);
  await pause(1500);
  return errors;
}

// A screenshot kept as an artifact, and whether it shows more than a blank window.
async function keepScreenshot(page, name) {
  const shot = await waitFor(async () => {
    const image = await page.screenshot();
    return colourCount(image) > 2 ? image : null;
  }, `a drawn ${name}`, 10000, 300).catch(() => null);
  if (shot) fs.writeFileSync(path.join(artifactDir, `${name}.png`), shot);
  check(shot !== null, `the screenshot ${name} is drawn`, shot ? `${colourCount(shot)} colours` : 'blank');
}

async function checkAccessibility(page, what) {
  const violations = await seriousViolations(page).catch((error) => [{ impact: 'run', id: 'axe', help: error.message,
    targets: [] }]);
  check(violations.length === 0, `axe finds no serious or critical violation on ${what}`, describeViolations(violations));
}

const lan = NetnsLan.createOrSkip(1);
const host = new DesktopHost(lan, 1);
let main;
const started = Date.now();
try {
  await host.start();
  main = host.launch(program, [], { name: 'velmaren', env: { LANG: 'zh_CN.UTF-8' } });
  const page = await openMain(host);
  await page.waitForExpression("!!document.querySelector('.nav-rail')", 'the application shell', 20000);

  // The first run writes the settings record and pushes it; the native side holds the values.
  const record = await page.waitForExpression("localStorage.getItem('app-settings')", 'the settings record', 15000)
    .then((text) => JSON.parse(text)).catch(() => null);
  check(record && record.historyLimit === 1000 && record.e2eEnabled === true && record.language === 'zh-CN',
    'a first run writes the first-run settings record', JSON.stringify(record));
  const pushed = await page.waitForExpression(`Promise.all([
      ${invoke('db:kv:get', 'set-history-limit')}, ${invoke('db:kv:get', 'set-chat-message-limit')},
      ${invoke('db:kv:get', 'set-e2e-enabled')}]).then((values) => values.every((v) => v !== null) && values)`,
  'the pushed values', 15000).catch(() => null);
  check(pushed && String(pushed[0]) === '1000' && String(pushed[1]) === '500' && String(pushed[2]) === 'true',
    'the pushed values read back natively through "db:kv:get"', JSON.stringify(pushed));

  // A personal key left in the record by an earlier version moves to the native side at the next
  // start: it reads back as typed and is sealed in the database file.
  const personalKey = 'my personal key ' + Date.now();
  await page.evaluate(`(() => {
    const record = JSON.parse(localStorage.getItem('app-settings'));
    record.e2ePersonalKey = ${JSON.stringify(personalKey)};
    localStorage.setItem('app-settings', JSON.stringify(record));
  })()`);
  const mainErrors = await reloadCollectingErrors(page);
  const readBack = await page.waitForExpression(`${invoke('db:kv:get', 'set-e2e-personal-key')}
    .then((value) => value !== null && value)`, 'the personal key natively', 15000).catch(() => null);
  check(readBack === personalKey, 'the personal key saved from the page reads back as typed', JSON.stringify(readBack));
  const left = await page.waitForExpression("!JSON.parse(localStorage.getItem('app-settings')).e2ePersonalKey",
    'the key out of the record', 10000).catch(() => false);
  check(left === true, 'the personal key leaves the page record once the native side holds it');
  const database = path.join(host.home, '.local/share/app.velmaren.pc/velmaren.db');
  const stored = spawnSync('sqlite3', [database, "SELECT value FROM settings WHERE key = 'set-e2e-personal-key'"],
    { encoding: 'utf8' });
  check(stored.stdout.startsWith('enc:v1:') && !stored.stdout.includes(personalKey),
    'the database file holds the personal key sealed', `${stored.stdout.slice(0, 16)}… ${stored.stderr}`);
  check(mainErrors.length === 0, 'index.html loads with no console error or exception', mainErrors.join(' | '));

  // Ctrl+Q and a quit request the page raises itself, together: one confirmation; its button
  // is clicked later, once the other checks are done.
  await keepScreenshot(page, 'main-zh-CN-light');
  await checkAccessibility(page, 'main');

  // The secondary documents, each in its own window, each loaded again from the start.
  const secondaries = [
    ['about', invoke('show-about-dialog', { theme: 'light' })],
    ['chatPopup', invoke('open-chat-popup', { deviceId: 'dev-1', deviceName: 'Phone', type: 'mine' })],
    ['chatSearch', invoke('open-chat-search', { deviceId: 'dev-1', deviceName: 'Phone', messages: [] })],
    ['deviceDetails', invoke('open-device-details', { theme: 'light', device: { id: 'dev-1', name: 'Phone' } })],
    ['floatWidget', invoke('open-float-widget', { theme: 'light' })],
    ['imagePreview', invoke('open-image-preview', { images: [], initialIndex: 0 })],
    ['markdownEditor', invoke('open-markdown-editor', { id: 'default', content: '# 标题', theme: 'light' })],
  ];
  const windows = {};
  for (const [name, opening] of secondaries) {
    const opened = await page.evaluate(opening).catch((error) => ({ error: error.message }));
    const target = await host.cdp.pageByUrl(`velmaren://localhost/${name}.html`, 15000).catch(() => null);
    check(target !== null, `${name}.html opens in its own window`, JSON.stringify(opened));
    if (!target) continue;
    windows[name] = target;
    await target.waitForExpression("document.readyState === 'complete'", `${name} loaded`, 15000).catch(() => {});
    const errors = await reloadCollectingErrors(target).catch((error) => [`reload: ${error.message}`]);
    check(errors.length === 0, `${name}.html loads with no console error or exception`, errors.join(' | '));
    // The widget is drawn by its own test (transparent, without a compositor here).
    if (name !== 'floatWidget') await keepScreenshot(target, `${name}-zh-CN`);
  }
  if (windows.about) await checkAccessibility(windows.about, 'about');

  // A language set in "main" reaches the open about window without a reload.
  if (windows.about) {
    await windows.about.evaluate('window.__sameDocument = true');
    const before = await windows.about.evaluate('document.body.innerText');
    await page.evaluate(`(() => {
      const record = JSON.parse(localStorage.getItem('app-settings'));
      record.language = 'en';
      localStorage.setItem('app-settings', JSON.stringify(record));
      window.electron.ipcRenderer.send('app-language-updated', 'en');
    })()`);
    const after = await windows.about.waitForExpression(
      `document.body.innerText !== ${JSON.stringify(before)} && window.__sameDocument === true && document.body.innerText`,
      'the about window in English', 10000).catch(() => '');
    check(after !== '' && !/[\u4e00-\u9fff]/.test(after.replace(/岚舟/g, '')),
      'a language set in "main" changes the open about window without a reload', after.slice(0, 120));
    const railLabel = await page.waitForExpression(
      "document.querySelector('.nav-rail__link[data-path=\"/\"]').getAttribute('aria-label') === 'Dashboard' && 'Dashboard'",
      'the main window in English', 10000).catch(() => '');
    check(railLabel === 'Dashboard', 'the main window follows the language too', railLabel);
    await keepScreenshot(page, 'main-en-light');
    await page.evaluate("window.electron.ipcRenderer.send('app-language-updated', 'zh-TW')");
    await page.waitForExpression("document.querySelector('.nav-rail__link[data-path=\"/\"]').getAttribute('aria-label') !== 'Dashboard'",
      'the main window in zh-TW', 10000).catch(() => {});
    await keepScreenshot(page, 'main-zh-TW-light');
    await page.evaluate("window.electron.ipcRenderer.send('app-language-updated', 'zh-CN')");
  }

  // Theme: the stored mode at start (dark, then light), and "auto" following the system scheme.
  const themeOf = () => page.evaluate("document.documentElement.classList.contains('dark') ? 'dark' : 'light'");
  for (const mode of ['dark', 'light']) {
    await page.evaluate(`localStorage.setItem('theme-mode', '${mode}')`);
    await reloadCollectingErrors(page);
    check(await themeOf() === mode, `a stored "${mode}" mode draws the main window ${mode}`);
    await keepScreenshot(page, `main-zh-CN-${mode}`);
  }
  await page.evaluate("localStorage.setItem('theme-mode', 'auto')");
  await reloadCollectingErrors(page);
  for (const scheme of ['dark', 'light']) {
    await page.send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-color-scheme', value: scheme }] });
    const theme = await waitFor(async () => (await themeOf()) === scheme && scheme, `the ${scheme} system scheme`, 5000)
      .catch(() => themeOf());
    check(theme === scheme, `"auto" follows a ${scheme} system scheme`, theme);
  }
  await page.send('Emulation.setEmulatedMedia', { features: [] });
  await checkAccessibility(page, 'main (dark)').catch(() => {});

  // A bound device whose name is markup: the application shell and the devices page show it as
  // text, and nothing of it runs.
  const hostileName = '<img src=x onerror="window.__x=1">';
  await page.evaluate(invoke('db:devices:upsert', { id: 'dev-hostile', name: hostileName, ip: '192.0.2.77', port: 12567,
    status: 'offline', type: 'pc' }));
  await reloadCollectingErrors(page);
  await page.click('.nav-rail__link[data-path="/devices"]');
  await page.click('.devices-view__tab[data-tab="bound"]');
  const shownLiterally = await page.waitForExpression(
    `document.body.innerText.includes(${JSON.stringify(hostileName)})`, 'the markup name as text', 15000).catch(() => false);
  const ran = await page.evaluate("JSON.stringify([window.__x, document.querySelectorAll('img[src=\"x\"]').length])");
  check(shownLiterally === true && ran === '[null,0]',
    'a bound device named with markup is listed literally and nothing of it runs', `${shownLiterally} ${ran}`);
  await keepScreenshot(page, 'devices-markup-name');

  // Ctrl+Q with the page's own quit request: one dialog, whose confirmation ends the program.
  await page.evaluate("window.__velmarenShell.invoke('window-show', [])");
  const mainWindow = (host.run('xdotool', ['search', '--onlyvisible', '--pid', String(main.child.pid), '--name', '岚舟'])
    .stdout || '').trim().split('\n')[0];
  host.run('xdotool', ['windowfocus', '--sync', mainWindow]);
  await page.evaluate("window.__velmarenShell.emit('confirm-quit-request', null)");
  host.run('xdotool', ['key', '--window', mainWindow, 'ctrl+q']);
  await page.waitForExpression("window.__events.filter((e) => e.event === 'confirm-quit-request').length >= 2",
    'both quit requests', 10000).catch(() => {});
  await pause(500);
  const dialogs = await page.evaluate("document.querySelectorAll('.app-confirm__confirm').length");
  check(dialogs === 1, 'Ctrl+Q and a page-raised quit request open one confirmation', String(dialogs));
  await keepScreenshot(page, 'quit-confirmation');
  // The program may end before the click's last input event has its answer.
  await page.click('.app-confirm__confirm').catch(() => {});
  const ended = await withTimeout(main.exited, 'the program to end after the confirmation', 10000)
    .catch(() => ({ code: 'still running' }));
  check(ended.code === 0, 'confirming by a click ends the program with 0', JSON.stringify(ended));
  console.log(`# pages test took ${Math.round((Date.now() - started) / 1000)} s`);
} catch (error) {
  check(false, `the run went through: ${error.message}`);
} finally {
  if (main && failedCount()) fs.writeFileSync(path.join(artifactDir, 'pages-velmaren.log'), main.output());
  await host.stop();
  lan.destroy();
}
finish();
