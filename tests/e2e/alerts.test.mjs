// What the kept pages of the main window still count and announce, between two desktop hosts of a
// private LAN, B bound to A, A on a session bus of its own: a file that arrives after A has seen
// its history and left it raises the rail's history badge; a text for the conversation A left
// open in the chat page counts on the chat badge and raises one notification and one chime, also
// with that conversation's popup open; a rename in the this-computer dialog and in the settings
// page reaches the dashboard's header at once; B's history lists a failed send with its error
// and cancels an active transfer from the grid, which A's list shows as cancelled by the peer.
//
// Usage: node alerts.test.mjs <velmaren-test-build> <artifact folder>
// Exits 77 (skipped) without root, since it only runs inside network namespaces.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { NetnsLan } from './lib/netns_lan.mjs';
import { DesktopHost } from './lib/desktop_host.mjs';
import { waitFor } from './lib/cdp.mjs';
import { check, failedCount, finish } from './lib/checks.mjs';
import { openMain } from './lib/main_page.mjs';
import { bindHosts, clickSteady } from './lib/pairing.mjs';
import { colourCount } from './lib/png.mjs';
import { describeViolations, seriousViolations } from './lib/axe.mjs';
import { privateBus } from './lib/session_bus.mjs';
import { slowLinkTo } from './lib/slow_link.mjs';

const [program, artifactDir] = process.argv.slice(2);
if (!program || !artifactDir) {
  console.error('usage: node alerts.test.mjs <velmaren-test-build> <artifact folder>');
  process.exit(2);
}
fs.mkdirSync(artifactDir, { recursive: true });
const started = Date.now();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The main window's stores, as its components reach them.
const STORES = "document.getElementById('app').__vue_app__._context.provides.mainStores";
const badge = (page, route) => page.evaluate(`document.querySelector('[data-badge="${route}"]')?.textContent.trim() || ''`);
const chimes = (page) => page.evaluate("window.__events.filter((e) => e.event === 'play-notification-sound').length");

async function shot(page, name, atLeast = 12) {
  const png = await page.screenshot();
  fs.writeFileSync(path.join(artifactDir, `alerts-${name}.png`), png);
  const colours = colourCount(png);
  check(colours >= atLeast, `the ${name} screenshot is drawn (${colours} colours)`, String(colours));
}

async function accessible(page, what, selector = null) {
  const violations = await seriousViolations(page, selector).catch((error) => [{ impact: 'run', id: 'axe', help: error.message, targets: [] }]);
  check(violations.length === 0, `axe finds no serious or critical violation on ${what}`, describeViolations(violations));
}

async function goTo(page, route) {
  await clickSteady(page, `.nav-rail__link[data-path="${route}"]`, `the rail's ${route} entry`);
  await page.waitForExpression(`document.querySelector('.nav-rail__link[data-path="${route}"]')?.getAttribute('aria-current') === 'page'`,
    `the route ${route}`, 10000);
}

// Replaces a field's text the way a user does: select all of it, type the new text.
async function retype(page, selector, text) {
  await clickSteady(page, selector, selector);
  await page.evaluate(`document.querySelector(${JSON.stringify(selector)}).select()`);
  await page.type(selector, text);
}

async function pressKey(page, key, code, keyCode) {
  const event = { key, code, windowsVirtualKeyCode: keyCode, nativeVirtualKeyCode: keyCode };
  await page.send('Input.dispatchKeyEvent', { type: 'keyDown', ...event });
  await page.send('Input.dispatchKeyEvent', { type: 'keyUp', ...event });
}

const lan = NetnsLan.createOrSkip(2);
const a = new DesktopHost(lan, 1);
const b = new DesktopHost(lan, 2);
const launches = [];
let slowed = null;
let pages = [];
try {
  await Promise.all([a.start(), b.start()]);
  const [busA, busB] = await Promise.all([privateBus(a, { monitor: true }), privateBus(b)]);
  // The pages in their source language, so the checks read the texts as written.
  launches.push(a.launch(program, [], { name: 'velmaren-a', env: { LANG: 'zh_CN.UTF-8', DBUS_SESSION_BUS_ADDRESS: busA.address } }));
  launches.push(b.launch(program, [], { name: 'velmaren-b', env: { LANG: 'zh_CN.UTF-8', DBUS_SESSION_BUS_ADDRESS: busB.address } }));
  const [pageA, pageB] = await Promise.all([openMain(a), openMain(b)]);
  pages = [['a', pageA], ['b', pageB]];
  for (const page of [pageA, pageB]) {
    await page.evaluate("window.__velmarenShell.invoke('window-show', [])");
    await page.waitForExpression(`!!${STORES}`, 'the main stores', 15000);
  }
  const { onA, onB } = await bindHosts(a, b, { pageA, pageB });
  const idOfA = onB.id;
  const idOfB = onA.id;
  check(!!idOfA && !!idOfB, 'B is bound to A', JSON.stringify({ onA, onB }));
  const sendFile = (file, note) => pageB.evaluate(`${STORES}.service.sendFilesByPath([${JSON.stringify(file)}], ${JSON.stringify(idOfA)},
    (ids) => { window.__ids = { ...(window.__ids || {}), ${JSON.stringify(note)}: ids[0] }; }).catch(() => 'failed')`, 60000).catch(() => null);
  const idOf = (note) => pageB.waitForExpression(`window.__ids && window.__ids[${JSON.stringify(note)}]`, `the id of ${note}`, 15000).catch(() => null);
  const chat = (content) => pageB.evaluate(`window.__velmarenShell.invoke('send-chat-message', [${JSON.stringify({
    targetIP: NetnsLan.address(1), targetPort: 38888, message: { id: `msg-${Date.now()}-${content.length}`, type: 'text', content, timestamp: Date.now() },
  })}])`, 40000);

  // 1. A has seen its history and gone back to the dashboard; a file from B raises the badge.
  await goTo(pageA, '/history');
  await pageA.waitForExpression("!!document.querySelector('[data-test=\"history\"]')", "A's history", 10000);
  await goTo(pageA, '/');
  const first = path.join(b.home, 'first arrival.bin');
  fs.writeFileSync(first, crypto.randomBytes(64 * 1024));
  await sendFile(first, 'first');
  const firstId = await idOf('first');
  await pageA.waitForExpression(`${STORES}.transfers.getTransferById(${JSON.stringify(firstId)})?.status === 'completed'`,
    'the file on A', 20000).catch(() => {});
  const historyBadge = await pageA.waitForExpression(`document.querySelector('[data-badge="/history"]')?.textContent.trim() === '1'`,
    "A's history badge", 10000).then(() => '1', async () => badge(pageA, '/history'));
  check(historyBadge === '1', 'after a visit to the history, a file arriving on the dashboard shows the history badge "1"', historyBadge);
  await shot(pageA, 'history-badge');
  await goTo(pageA, '/history');
  const cleared = await pageA.waitForExpression("!document.querySelector('[data-badge=\"/history\"]')", 'the badge gone', 10000)
    .then(() => true, () => false);
  check(cleared, 'showing the history again reads the new transfer');

  // 2. B's conversation left open in A's chat page: a text counts and raises one alert.
  await goTo(pageA, '/chat');
  await clickSteady(pageA, `.chat-device[data-device-id="${idOfB}"]`, "B in A's chat list");
  await pageA.waitForExpression(`${STORES}.chat.activeDeviceId === ${JSON.stringify(idOfB)}`, "B's conversation open", 10000);
  await accessible(pageA, 'the chat page', '.chat-view');
  await goTo(pageA, '/');
  let notifies = busA.calls.length;
  let rung = await chimes(pageA);
  const reply = await chat('left open, still counted');
  check(reply && reply.success === true, "B's page sends a text to A", JSON.stringify(reply));
  const chatBadge = await pageA.waitForExpression(`document.querySelector('[data-badge="/chat"]')?.textContent.trim() === '1'`,
    "A's chat badge", 10000).then(() => '1', async () => badge(pageA, '/chat'));
  check(chatBadge === '1', "the conversation open in the kept chat page counts the text on the chat badge", chatBadge);
  await waitFor(() => busA.calls.length > notifies, "a Notify on A's bus", 10000).catch(() => {});
  await sleep(1500);
  check(busA.calls.length - notifies === 1 && busA.calls[notifies].some((line) => line.includes('left open, still counted')),
    'it raises exactly one notification, with the text', JSON.stringify(busA.calls.slice(notifies)));
  check((await chimes(pageA)) - rung === 1, 'and one chime', String((await chimes(pageA)) - rung));
  await shot(pageA, 'chat-badge');

  // The same with B's popup open beside the main window.
  await goTo(pageA, '/chat');
  const row = await pageA.waitForExpression(`(() => {
    const r = document.querySelector('.chat-device[data-device-id="${idOfB}"]')?.getBoundingClientRect();
    return r && r.width ? { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) } : null;
  })()`, "B's row", 10000);
  for (const clickCount of [1, 2]) {
    await pageA.send('Input.dispatchMouseEvent', { type: 'mousePressed', x: row.x, y: row.y, button: 'left', clickCount });
    await pageA.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x: row.x, y: row.y, button: 'left', clickCount });
  }
  const popup = await a.cdp.pageByUrl('velmaren://localhost/chatPopup.html', 15000).catch(() => null);
  check(!!popup, "a double click on B's row opens B's chat popup");
  if (popup) {
    await popup.waitForExpression("document.readyState === 'complete' && !!document.querySelector('.chat-popup')",
      'the popup drawn', 15000).catch(() => {});
    await sleep(1000);
  }
  await goTo(pageA, '/');
  notifies = busA.calls.length;
  rung = await chimes(pageA);
  await chat('with the popup open');
  await waitFor(() => busA.calls.length > notifies, "a Notify on A's bus", 10000).catch(() => {});
  if (popup) {
    const shown = await popup.waitForExpression("document.body.textContent.includes('with the popup open')", 'the text in the popup', 10000)
      .then(() => true, () => false);
    check(shown, "the popup shows the text");
    await shot(popup, 'chat-popup');
    await accessible(popup, 'the chat popup');
  }
  await sleep(1500);
  check(busA.calls.length - notifies === 1, 'with the popup open, one message still raises one notification',
    JSON.stringify(busA.calls.slice(notifies)));
  check((await chimes(pageA)) - rung === 1, 'and one chime', String((await chimes(pageA)) - rung));
  if (popup) {
    await popup.evaluate("window.__velmarenShell.send('window-close', [])").catch(() => {});
    popup.close();
  }

  // 3. A renames itself in the this-computer dialog, then in the settings page.
  const header = "document.querySelector('[data-test=\"network-chip\"] .status-chip__name')?.textContent.trim()";
  await clickSteady(pageA, '[data-test="network-chip"] .status-chip__self', "A's name in the header");
  await clickSteady(pageA, '.self-device__edit', 'the dialog\'s edit button');
  await retype(pageA, '.self-device__input', 'Harbour Desk');
  await pressKey(pageA, 'Enter', 'Enter', 13);
  const dialogName = "document.querySelector('.self-device [data-field=\"name\"]')?.textContent.trim()";
  const saved = await pageA.waitForExpression(`${dialogName} === 'Harbour Desk'`, 'the name saved in the dialog', 10000)
    .then(() => true, async () => pageA.evaluate(`JSON.stringify([${dialogName}, document.querySelector('.self-device__input')?.value])`));
  check(saved === true, 'the this-computer dialog saves the typed name', String(saved));
  const renamed = await pageA.waitForExpression(`${header} === 'Harbour Desk'`, 'the new name in the header', 10000)
    .then(() => true, async () => pageA.evaluate(header));
  check(renamed === true, "a rename in the this-computer dialog shows in the dashboard's header", String(renamed));
  await pressKey(pageA, 'Escape', 'Escape', 27);
  await pageA.waitForExpression("![...document.querySelectorAll('.self-device')].some((d) => d.offsetParent)", 'the dialog closed', 5000)
    .catch(() => {});
  await shot(pageA, 'renamed-in-dialog');
  await clickSteady(pageA, '.nav-rail__more', "the rail's menu button");
  await clickSteady(pageA, '.nav-rail__menu [data-action="settings"]', "the menu's settings entry");
  await pageA.waitForExpression("!!document.querySelector('[data-view=\"settings\"]')", 'the settings page', 10000);
  await retype(pageA, 'input[data-field="device-name"]', 'Quay Office');
  await pressKey(pageA, 'Enter', 'Enter', 13);
  await sleep(500);
  await accessible(pageA, 'the settings page', '[data-view="settings"]');
  await goTo(pageA, '/');
  const renamedAgain = await pageA.waitForExpression(`${header} === 'Quay Office'`, 'the second name in the header', 10000)
    .then(() => true, async () => pageA.evaluate(header));
  check(renamedAgain === true, "a rename in the settings page shows in the dashboard's header without a reload", String(renamedAgain));
  await shot(pageA, 'renamed-in-settings');
  await accessible(pageA, 'the dashboard', '[data-test="dashboard"]');

  // 4. B's history: a send that failed lists its error in the list view.
  const missing = path.join(b.home, 'gone away.bin');
  await sendFile(missing, 'failed');
  const failedId = await idOf('failed');
  const error = await pageB.waitForExpression(`(() => {
    const item = ${STORES}.transfers.getTransferById(${JSON.stringify(failedId)});
    return item && item.status === 'failed' && (item.error || '传输失败');
  })()`, 'the failed record', 20000).catch(() => '');
  await goTo(pageB, '/history');
  await clickSteady(pageB, '[data-test="view-list"]', 'the list view button');
  const failedRow = `[data-test="history-item"][data-transfer-id="${failedId}"]`;
  const outcome = await pageB.waitForExpression(`document.querySelector(${JSON.stringify(`${failedRow} [data-part="outcome"]`)})?.textContent.trim()`,
    'the failed row', 10000).catch(() => '');
  check(!!error && outcome.includes(error), "B's list row of the failed send shows its error", `${outcome} / ${error}`);
  await shot(pageB, 'history-failed-row');
  await accessible(pageB, 'the history list', '[data-test="history"]');

  // 5. An active transfer on a slowed link, cancelled from the grid view by a click.
  const tc = slowLinkTo(lan, 1);
  slowed = tc.ok ? tc : null;
  check(tc.ok, 'the bridge slows the link to A (tc htb)', tc.error);
  await clickSteady(pageB, '[data-test="view-grid"]', 'the grid view button');
  const slow = path.join(b.home, 'slow harbour.bin');
  fs.writeFileSync(slow, crypto.randomBytes(12 * 1024 * 1024));
  sendFile(slow, 'slow');
  const slowId = await idOf('slow');
  const cancelButton = `[data-test="history-item"][data-transfer-id="${slowId}"] [data-test="history-cancel"]`;
  await pageB.waitForExpression(`!!document.querySelector(${JSON.stringify(cancelButton)})`, 'the active card', 20000).catch(() => {});
  await shot(pageB, 'history-grid-active');
  await accessible(pageB, 'the history grid', '[data-test="history"]');
  await clickSteady(pageB, cancelButton, 'the grid card\'s cancel button');
  await clickSteady(pageB, '.app-confirm .app-confirm__confirm', "the confirmation's cancel button");
  const cancelled = await pageB.waitForExpression(`${STORES}.transfers.getTransferById(${JSON.stringify(slowId)})?.status === 'cancelled'`,
    "B's record cancelled", 20000).then(() => true, () => false);
  check(cancelled, 'a click on the active grid card cancels the transfer on B');
  const byPeer = await pageA.waitForExpression(`(() => {
    const item = ${STORES}.transfers.getTransferById(${JSON.stringify(slowId)});
    return item && item.status === 'cancelled' && item.cancelledByPeer === true;
  })()`, "A's record cancelled by the peer", 20000).then(() => true, () => false);
  check(byPeer, 'A records the transfer as cancelled by B');
  if (slowed) slowed.restore();
  slowed = null;
  await goTo(pageA, '/history');
  await clickSteady(pageA, '[data-test="view-list"]', "A's list view button");
  const peerRow = `[data-test="history-item"][data-transfer-id="${slowId}"] [data-part="outcome"]`;
  const peerText = await pageA.waitForExpression(`document.querySelector(${JSON.stringify(peerRow)})?.textContent.trim()`, "A's row", 10000)
    .catch(() => '');
  check(peerText === '对方已取消', "A's list row says the peer cancelled", peerText);
  await shot(pageA, 'history-cancelled-by-peer');
} catch (error) {
  check(false, `the run went through: ${error.stack || error.message}`);
  for (const [name, page] of pages) {
    const png = await page.screenshot().catch(() => null);
    if (png) fs.writeFileSync(path.join(artifactDir, `alerts-failure-${name}.png`), png);
  }
} finally {
  if (slowed) slowed.restore();
  if (failedCount()) {
    for (const launch of launches) fs.writeFileSync(path.join(artifactDir, `alerts-${launch.name}.log`), launch.output());
  }
  await Promise.all([a.stop(), b.stop()]);
  lan.destroy();
  console.log(`# alerts end to end: ${((Date.now() - started) / 1000).toFixed(1)} s`);
}
finish();
