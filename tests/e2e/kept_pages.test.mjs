// One live copy of the settings, and pages that do nothing once left, on two desktop hosts of a
// private LAN, B bound to A, A started for the first time in an English session:
// - the first start shows English and stores it; English picked in the settings page is
//   stored and shown by a device details window opened afterwards, and both are English again
//   after a restart;
// - clipboard sync switched on from the dashboard survives a change in the settings page and a
//   restart;
// - with B selected on the dashboard, Ctrl+V on the chat and the history pages opens nothing;
// - a file from B while A's window is hidden on "/history" keeps the history badge until the
//   window is shown again;
// - a picture sent in the chat over a slowed link is paused and resumed by its ring and arrives
//   whole.
//
// Usage: node kept_pages.test.mjs <velmaren-test-build> <artifact folder>
// Exits 77 (skipped) without root, since it only runs inside network namespaces.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { NetnsLan } from './lib/netns_lan.mjs';
import { DesktopHost } from './lib/desktop_host.mjs';
import { waitFor, withTimeout } from './lib/cdp.mjs';
import { check, failedCount, finish } from './lib/checks.mjs';
import { openMain } from './lib/main_page.mjs';
import { bindHosts, boundDevicesOf, clickSteady } from './lib/pairing.mjs';
import { shotKeeper } from './lib/shots.mjs';
import { slowLinkTo } from './lib/slow_link.mjs';
import { noOverlay, openSettings } from './lib/settings_page.mjs';

const [program, artifactDir] = process.argv.slice(2);
if (!program || !artifactDir) {
  console.error('usage: node kept_pages.test.mjs <velmaren-test-build> <artifact folder>');
  process.exit(2);
}
fs.mkdirSync(artifactDir, { recursive: true });
const started = Date.now();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const keepShot = shotKeeper(artifactDir);

const STORES = "document.getElementById('app').__vue_app__._context.provides.mainStores";
const invoke = (page, channel, args = []) =>
  page.evaluate(`window.__velmarenShell.invoke(${JSON.stringify(channel)}, ${JSON.stringify(args)})`);
const record = (page) => page.evaluate("JSON.parse(localStorage.getItem('app-settings') || 'null')");
const badge = (page, route) => page.evaluate(`document.querySelector('[data-badge="${route}"]')?.textContent.trim() || ''`);
const railLabel = (page) => page.evaluate("document.querySelector('.nav-rail__link[data-path=\"/\"]')?.getAttribute('aria-label') || ''");
const switchOn = (page, selector) => page.evaluate(`!!document.querySelector(${JSON.stringify(selector)})?.classList.contains('is-checked')`);
// Chinese characters other than the product's name and device names made by the test.
const chineseIn = (text) => /[\u4e00-\u9fff]/.test(String(text).replace(/岚舟/g, ''));
// A dialog of that class shown on screen now.
const visibleDialog = (page, cls) => page.evaluate(`[...document.querySelectorAll('.${cls}')].some((d) => {
  const r = d.getBoundingClientRect();
  return r.width > 0 && getComputedStyle(d.closest('.el-overlay') || d).display !== 'none';
})`);

async function goTo(page, route) {
  await noOverlay(page);
  await clickSteady(page, `.nav-rail__link[data-path="${route}"]`, `the rail's ${route} entry`);
  await page.waitForExpression(`document.querySelector('.nav-rail__link[data-path="${route}"]')?.getAttribute('aria-current') === 'page'`,
    `the route ${route}`, 10000);
  await sleep(400);
}


async function pressCtrlV(page) {
  const event = { key: 'v', code: 'KeyV', windowsVirtualKeyCode: 86, nativeVirtualKeyCode: 86, modifiers: 2 };
  await page.send('Input.dispatchKeyEvent', { type: 'keyDown', ...event });
  await page.send('Input.dispatchKeyEvent', { type: 'keyUp', ...event });
}

// The device details window of the device, opened as the devices page opens it.
async function detailsOf(host, page, device) {
  await page.evaluate(`window.__velmarenShell.invoke('open-device-details', [${JSON.stringify({ device, theme: 'light' })}])`);
  const details = await host.cdp.pageByUrl('velmaren://localhost/deviceDetails.html', 20000);
  await details.waitForExpression("document.readyState === 'complete' && document.body.innerText.trim().length > 20", 'the details drawn', 15000)
    .catch(() => {});
  await sleep(800);
  return details;
}

// An English session in the one locale every test machine has: a locale that is not installed
// (en_US.UTF-8 on a bare system) leaves the engine unable to keep page storage under the
// profile's non-ASCII folder, and nothing would survive the restart.
function launchA(name) {
  return a.launch(program, [], { name, env: { LANG: 'C.UTF-8' } });
}

const lan = NetnsLan.createOrSkip(2);
const a = new DesktopHost(lan, 1);
const b = new DesktopHost(lan, 2);
const launches = [];
let slowed = null;
let pages = [];
try {
  await Promise.all([a.start(), b.start()]);
  let mainA = launchA('velmaren-a');
  launches.push(mainA, b.launch(program, [], { name: 'velmaren-b', env: { LANG: 'zh_CN.UTF-8' } }));
  let pageA = await openMain(a);
  const pageB = await openMain(b);
  pages = [['a', pageA], ['b', pageB]];
  for (const page of [pageA, pageB]) {
    await invoke(page, 'window-show');
    await page.waitForExpression(`!!${STORES}`, 'the main stores', 15000);
  }

  // 1. The first start in English: shown in English, "system" stored.
  const firstRecord = await pageA.waitForExpression("localStorage.getItem('app-settings') && JSON.parse(localStorage.getItem('app-settings'))",
    'the first-run record', 15000).catch(() => null);
  check(firstRecord && firstRecord.language === 'en', 'an English first start stores the language it shows', JSON.stringify(firstRecord));
  check(await railLabel(pageA) === 'Dashboard' && await pageA.evaluate('document.documentElement.lang') === 'en',
    'and shows English', await railLabel(pageA));
  await keepShot(pageA, 'kept-first-start-en');

  const { onA, onB } = await bindHosts(a, b, { pageA, pageB });
  const idOfB = onA.id;
  const idOfA = onB.id;
  check(!!idOfA && !!idOfB, 'B is bound to A', JSON.stringify({ onA, onB }));
  const deviceB = (await boundDevicesOf(pageA)).find((d) => d.id === idOfB) || { id: idOfB, name: 'B' };

  // 2. English picked in the settings page (the list: 简体中文, 繁體中文, English).
  await openSettings(pageA, 'general');
  await clickSteady(pageA, '[data-field="language"]', 'the language list');
  await pageA.waitForExpression(`(() => {
    const p = document.querySelector('.settings-language-popper');
    const r = document.querySelector('.settings-language-popper .el-select-dropdown__item:nth-child(3)')?.getBoundingClientRect();
    return !!p && getComputedStyle(p).display !== 'none' && !!r && r.width > 0;
  })()`, 'the language list open', 10000);
  await clickSteady(pageA, '.settings-language-popper .el-select-dropdown__item:nth-child(3)', 'English');
  const picked = await waitFor(async () => ((await record(pageA)) || {}).language === 'en' || null, 'the pick stored', 10000).catch(() => false);
  check(picked === true, 'picking English (the language shown) keeps "en" stored', JSON.stringify(await record(pageA)));
  const detailsBefore = await detailsOf(a, pageA, deviceB);
  const detailsText = await detailsBefore.evaluate('document.body.innerText');
  check(!chineseIn(detailsText.replace(deviceB.name || '', '')) && await detailsBefore.evaluate('document.documentElement.lang') === 'en',
    'the device details window opened afterwards is in English', detailsText.slice(0, 160));
  await keepShot(detailsBefore, 'kept-details-en');
  await detailsBefore.evaluate("window.__velmarenShell.send('window-close', [])").catch(() => {});
  detailsBefore.close();

  // 3. Clipboard sync on from the dashboard, then a change in the settings page.
  await goTo(pageA, '/');
  await clickSteady(pageA, '[data-test="toggle-clipboard-sync"]', "the dashboard's clipboard switch");
  await pageA.waitForExpression(`(() => { const d = document.querySelector('.clipboard-sync-confirm'); return !!d && d.getBoundingClientRect().width > 0; })()`,
    'the clipboard warning', 10000);
  await clickSteady(pageA, '.clipboard-sync-confirm [data-action="confirm"]', "the warning's confirm button");
  const syncOn = await waitFor(async () => ((await record(pageA)) || {}).clipboardSync === true || null, 'clipboard sync stored', 10000).catch(() => false);
  check(syncOn === true && await switchOn(pageA, '[data-test="toggle-clipboard-sync"]'), 'the dashboard switches clipboard sync on');
  await openSettings(pageA, 'notification');
  await clickSteady(pageA, '[data-field="notification-sound"]', 'the notification sound switch');
  await waitFor(async () => ((await record(pageA)) || {}).notificationSound === false || null, 'the sound switch stored', 10000).catch(() => {});
  const afterChange = await record(pageA);
  check(afterChange && afterChange.clipboardSync === true && afterChange.notificationSound === false,
    'a change in the settings page keeps clipboard sync on', JSON.stringify(afterChange));
  await openSettings(pageA, 'clipboard');
  check(await switchOn(pageA, '[data-field="clipboard-sync"]'), "the settings page's clipboard tab shows the dashboard's change");
  await keepShot(pageA, 'kept-settings-clipboard-on');

  // 4. B selected on the dashboard, then Ctrl+V on the chat and the history pages.
  await invoke(pageA, 'set-clipboard-content', ['a password 9f3']);
  await goTo(pageA, '/');
  await clickSteady(pageA, `[data-device-id="${idOfB}"]`, "B's card");
  const selected = await pageA.waitForExpression("!!document.querySelector('[data-test=\"send-card\"]')", "B's send card", 10000)
    .then(() => true, () => false);
  check(selected, 'a click selects B on the dashboard');
  for (const route of ['/chat', '/history']) {
    await goTo(pageA, route);
    await pressCtrlV(pageA);
    await sleep(1500);
    check(!await visibleDialog(pageA, 'paste-confirm'), `Ctrl+V on ${route} opens nothing`);
    await keepShot(pageA, `kept-ctrl-v-${route.slice(1)}`);
  }

  // 5. A's window hidden on "/history"; a file from B arrives.
  await goTo(pageA, '/history');
  await pageA.evaluate("window.electron.ipcRenderer.send('window-close')");
  await pageA.waitForExpression("document.visibilityState === 'hidden'", "A's page hidden", 10000).catch(() => {});
  const file = path.join(b.home, 'while hidden.bin');
  fs.writeFileSync(file, crypto.randomBytes(64 * 1024));
  pageB.evaluate(`${STORES}.service.sendFilesByPath([${JSON.stringify(file)}], ${JSON.stringify(idOfA)},
    (ids) => { window.__hiddenId = ids[0]; }).catch(() => 'failed')`, 60000).catch(() => null);
  const hiddenId = await pageB.waitForExpression('window.__hiddenId', 'the id of the file', 15000).catch(() => null);
  await pageA.waitForExpression(`${STORES}.transfers.getTransferById(${JSON.stringify(hiddenId)})?.status === 'completed'`,
    'the file on A', 20000).catch(() => {});
  await sleep(1000);
  const hiddenBadge = await badge(pageA, '/history');
  check(hiddenBadge === '1', 'with the window hidden on "/history", the new file keeps the history badge', hiddenBadge);
  await invoke(pageA, 'window-show');
  await pageA.waitForExpression("document.visibilityState === 'visible'", "A's page shown", 10000).catch(() => {});
  const readNow = await pageA.waitForExpression("!document.querySelector('[data-badge=\"/history\"]')", 'the badge read', 10000)
    .then(() => true, () => false);
  check(readNow, 'showing the window on the history reads it');
  await keepShot(pageA, 'kept-history-shown-again');

  // 6. A picture sent to B over a slowed link: paused, resumed, arrived.
  const tc = slowLinkTo(lan, 2);
  slowed = tc.ok ? tc : null;
  check(tc.ok, 'the bridge slows the link to B', tc.error);
  await goTo(pageA, '/chat');
  await clickSteady(pageA, `.chat-device[data-device-id="${idOfB}"]`, "B in A's chat list");
  const picture = path.join(a.home, 'harbour.png');
  // Bytes the engine cannot draw: the bubble keeps its small placeholder with the ring on it.
  const pictureSize = 3 * 1024 * 1024;
  fs.writeFileSync(picture, crypto.randomBytes(pictureSize));
  await pageA.evaluate(`window.__velmarenShell.send('chat-popup-send-files', [${JSON.stringify({ deviceId: idOfB, filePaths: [picture] })}])`);
  const ring = '[data-action="toggle-transfer"]';
  await pageA.waitForExpression(`!!document.querySelector('${ring}')`, 'the transfer ring', 20000);
  const statusOf = `(() => { const list = ${STORES}.chat.chatMessages[${JSON.stringify(idOfB)}] || []; const m = list[list.length - 1]; return m && m.transferStatus; })()`;
  const progressOf = `(() => { const list = ${STORES}.chat.chatMessages[${JSON.stringify(idOfB)}] || []; const m = list[list.length - 1]; return m ? Number(m.transferProgress) || 0 : -1; })()`;
  const centreRing = () => pageA.evaluate(`document.querySelector('${ring}')?.scrollIntoView({ block: 'center' }), true`);
  await centreRing();
  await clickSteady(pageA, ring, 'the ring (pause)');
  const paused = await pageA.waitForExpression(`${statusOf} === 'paused' && document.querySelector('${ring} .chat-bubble__ring-mark')?.textContent.trim() === 'play_arrow'`,
    'the paused mark', 10000).then(() => true, () => false);
  check(paused, 'a click on the ring pauses the send and shows the play mark', String(await pageA.evaluate(statusOf)));
  await keepShot(pageA, 'kept-chat-paused');
  await sleep(2000);
  const heldAt = await pageA.evaluate(progressOf);
  await sleep(3000);
  const stillAt = await pageA.evaluate(progressOf);
  check(stillAt - heldAt <= 2, 'while paused the send does not go on', `${heldAt} -> ${stillAt}`);
  await centreRing();
  await clickSteady(pageA, ring, 'the ring (resume)');
  const resumed = await pageA.waitForExpression(`${statusOf} !== 'paused'`, 'the resumed send', 10000).then(() => true, () => false);
  check(resumed, 'a second click resumes it');
  const done = await pageA.waitForExpression(`${statusOf} === 'completed'`, 'the picture sent', 120000).then(() => true, () => false);
  check(done, 'the resumed picture finishes');
  const arrived = await waitFor(() => {
    const found = [];
    const walk = (dir) => {
      for (const entry of fs.existsSync(dir) ? fs.readdirSync(dir, { withFileTypes: true }) : []) {
        const full = path.join(dir, entry.name);
        if (entry.isDirectory()) walk(full);
        else if (entry.name === 'harbour.png') found.push(full);
      }
    };
    walk(b.home);
    return found.find((f) => fs.statSync(f).size === pictureSize) || null;
  }, 'the picture on B', 20000, 300).catch(() => null);
  check(!!arrived, 'B holds the whole picture', String(arrived));
  await keepShot(pageA, 'kept-chat-resumed-done');
  if (slowed) slowed.restore();
  slowed = null;

  // 7. A restart of A: English, clipboard sync on, the details window in English.
  pageA.close();
  mainA.child.kill('SIGTERM');
  const stopped = await withTimeout(mainA.exited, 'A to stop', 15000).catch(() => ({ code: 'still running' }));
  check(stopped.code === 0, 'A stops for the restart', JSON.stringify(stopped));
  mainA = launchA('velmaren-a-again');
  launches.push(mainA);
  pageA = await openMain(a);
  pages[0] = ['a', pageA];
  await invoke(pageA, 'window-show');
  await pageA.waitForExpression("!!document.querySelector('[data-test=\"toggle-clipboard-sync\"]')", 'the dashboard', 20000);
  await sleep(1500);
  const again = await record(pageA);
  check(again && again.language === 'en' && again.clipboardSync === true, 'after the restart the record keeps English and clipboard sync', JSON.stringify(again));
  check(await railLabel(pageA) === 'Dashboard', 'the main window starts in English', await railLabel(pageA));
  check(await switchOn(pageA, '[data-test="toggle-clipboard-sync"]'), "the dashboard's switch shows clipboard sync on");
  const nativeSync = await invoke(pageA, 'db:kv:get', ['set-clipboard-sync']);
  check(String(nativeSync) === 'true', 'and the native side has it on', String(nativeSync));
  await keepShot(pageA, 'kept-restart-dashboard');
  const detailsAfter = await detailsOf(a, pageA, deviceB);
  const afterText = await detailsAfter.evaluate('document.body.innerText');
  check(!chineseIn(afterText.replace(deviceB.name || '', '')), 'the device details window is English after the restart', afterText.slice(0, 160));
  await keepShot(detailsAfter, 'kept-restart-details');
  detailsAfter.close();
} catch (error) {
  check(false, `the run went through: ${error.stack || error.message}`);
  for (const [name, page] of pages) {
    const png = await page.screenshot().catch(() => null);
    if (png) fs.writeFileSync(path.join(artifactDir, `kept-failure-${name}.png`), png);
  }
} finally {
  if (slowed) slowed.restore();
  if (failedCount()) {
    for (const launch of launches) fs.writeFileSync(path.join(artifactDir, `kept-${launch.name}.log`), launch.output());
  }
  await Promise.all([a.stop(), b.stop()]);
  lan.destroy();
  console.log(`# kept pages end to end: ${((Date.now() - started) / 1000).toFixed(1)} s`);
}
finish();
