// The transfer and chat stores of the main window between two desktop hosts of a private LAN,
// B bound to A, each on a session bus of its own: a file sent from B's page ends "done" on both
// cards and arrives whole; on a slowed link a hover and a click on B's card cancel it on both
// sides; a chat message to A in the background raises one banner that shows only the sender and
// plays the chime; a peer's recall and a burn-after-reading message cannot take A's own files;
// the rail's menu opens the about window.
//
// Usage: node stores.test.mjs <velmaren> <artifact folder>
// Exits 77 (skipped) without root, since it only runs inside network namespaces.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { NetnsLan } from './lib/netns_lan.mjs';
import { DesktopHost } from './lib/desktop_host.mjs';
import { waitFor } from './lib/cdp.mjs';
import { check, failedCount, finish } from './lib/checks.mjs';
import { openMain } from './lib/main_page.mjs';
import { bindHosts, clickSteady, steadyBox } from './lib/pairing.mjs';
import { colourCount } from './lib/png.mjs';
import { describeViolations, seriousViolations } from './lib/axe.mjs';
import { privateBus } from './lib/session_bus.mjs';
import { slowLinkTo } from './lib/slow_link.mjs';

const [program, artifactDir] = process.argv.slice(2);
if (!program || !artifactDir) {
  console.error('usage: node stores.test.mjs <velmaren> <artifact folder>');
  process.exit(2);
}
fs.mkdirSync(artifactDir, { recursive: true });
const started = Date.now();

// The main window's stores, as its components reach them.
const STORES = "document.getElementById('app').__vue_app__._context.provides.mainStores";
const cardSelector = (id) => `.velmaren-transfer-notify[data-transfer-id="${id}"]`;
const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

// Every status each transfer card showed, in order, from before the transfer starts.
const RECORD_CARDS = `(() => {
  if (window.__cardLog) return true;
  window.__cardLog = {};
  const note = (el) => {
    const id = el.dataset.transferId;
    const list = (window.__cardLog[id] = window.__cardLog[id] || []);
    if (list[list.length - 1] !== el.dataset.status) list.push(el.dataset.status);
  };
  new MutationObserver((changes) => {
    for (const change of changes) {
      const nodes = change.type === 'attributes' ? [change.target] : [...change.addedNodes];
      for (const node of nodes) {
        if (node.nodeType !== 1) continue;
        if (node.matches('.velmaren-transfer-notify')) note(node);
        for (const inner of node.querySelectorAll('.velmaren-transfer-notify')) note(inner);
      }
    }
  }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-status'] });
  return true;
})()`;

const cardLog = (page, id) => page.evaluate(`(window.__cardLog || {})[${JSON.stringify(id)}] || []`);

async function keepScreenshot(page, name, clip = null, atLeast = 12) {
  const params = clip ? { format: 'png', clip: { ...clip, scale: 1 } } : { format: 'png' };
  const { data } = await page.send('Page.captureScreenshot', params, 20000);
  const png = Buffer.from(data, 'base64');
  fs.writeFileSync(path.join(artifactDir, `${name}.png`), png);
  const colours = colourCount(png);
  check(colours >= atLeast, `the ${name} screenshot is drawn (${colours} colours)`, String(colours));
}

const cardBox = (page, id) => page.evaluate(`(() => {
  const r = document.querySelector(${JSON.stringify(cardSelector(id))})?.getBoundingClientRect();
  return r && r.width > 0 ? { x: Math.max(0, r.x - 4), y: Math.max(0, r.y - 4), width: r.width + 8, height: r.height + 8 } : null;
})()`);

// The card's screenshot as soon as it shows the status (it stays 2-3 s once finished).
async function screenshotCard(page, id, status, name) {
  const shown = await page.waitForExpression(`document.querySelector(${JSON.stringify(cardSelector(id))})?.dataset.status === ${JSON.stringify(status)}`,
    `the ${name} card`, 20000).catch(() => false);
  const box = shown && await cardBox(page, id);
  check(!!box, `the ${name} card is on the page`);
  if (box) await keepScreenshot(page, name, box);
}

const mouseTo = (page, { x, y }) => page.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });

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
    await page.evaluate(RECORD_CARDS);
  }
  const { onA, onB } = await bindHosts(a, b, { pageA, pageB });
  const idOfA = onB.id;
  const idOfB = onA.id;
  check(!!idOfA && !!idOfB, 'B is bound to A', JSON.stringify({ onA, onB }));

  // 1. A file from B's page: both cards end "done", A's copy is the same bytes.
  const sent = path.join(b.home, 'photo of the sea.bin');
  fs.writeFileSync(sent, crypto.randomBytes(3 * 1024 * 1024 + 17));
  const ids = await pageB.evaluate(`${STORES}.service.sendFilesByPath([${JSON.stringify(sent)}], ${JSON.stringify(idOfA)})`, 60000)
    .catch((error) => ({ error: error.message }));
  const id = Array.isArray(ids) ? ids[0] : null;
  check(typeof id === 'string' && id.startsWith('transfer_'), '"send-files" from B\'s page answers the transfer id', JSON.stringify(ids));
  if (id) {
    const doneOn = (page) => page.waitForExpression(`((window.__cardLog || {})[${JSON.stringify(id)}] || []).includes('done')`,
      'a done card', 20000).then(() => true, () => false);
    const [doneB, doneA] = await Promise.all([doneOn(pageB), doneOn(pageA)]);
    check(doneB, 'B\'s card ends "done"', JSON.stringify(await cardLog(pageB, id)));
    if (doneB) await screenshotCard(pageB, id, 'done', 'card-done');
    check(doneA, 'A\'s card ends "done"', JSON.stringify(await cardLog(pageA, id)));
    const received = await pageA.waitForExpression(`(() => {
      const item = ${STORES}.transfers.getTransferById(${JSON.stringify(id)});
      return item && item.status === 'completed' && item.direction === 'receive' && item.filePath;
    })()`, 'A\'s record of the file', 10000).catch(() => null);
    check(!!received && fs.existsSync(received) && sha256(received) === sha256(sent),
      'A\'s copy matches the sent file by SHA-256', String(received));
  }

  // A send that fails at once: the file never had its turn, so it gets no running card; its record
  // ends "failed" and the send rejects, so the page can say so.
  const missing = path.join(b.home, 'gone.bin');
  const failedIds = [];
  const failing = pageB.evaluate(`${STORES}.service.sendFilesByPath([${JSON.stringify(missing)}], ${JSON.stringify(idOfA)},
    (ids) => { window.__failingIds = ids; }).catch(() => 'failed')`, 30000).catch(() => null);
  const failedId = await pageB.waitForExpression('window.__failingIds && window.__failingIds[0]', 'the failing send\'s id', 10000)
    .catch(() => null);
  if (failedId) {
    failedIds.push(failedId);
    const ended = await pageB.waitForExpression(`${STORES}.transfers.getTransferById(${JSON.stringify(failedId)})?.status === 'failed'`,
      'the failed record', 20000).catch(() => false);
    check(ended, 'the refused file\'s record ends "failed"');
  }
  check((await failing) === 'failed', 'the refused send rejects');

  // 2. The link to A slowed (a token bucket on the bridge's port towards A): hovering B's active
  // card shows the cancel pill, a click and the confirmation cancel it on both sides.
  const tc = slowLinkTo(lan, 1);
  slowed = tc.ok ? tc : null;
  check(tc.ok, 'the bridge slows the link to A (tc htb)', tc.error);
  const slow = path.join(b.home, 'slow.bin');
  fs.writeFileSync(slow, crypto.randomBytes(12 * 1024 * 1024));
  await pageB.evaluate(`${STORES}.service.sendFilesByPath([${JSON.stringify(slow)}], ${JSON.stringify(idOfA)},
    (ids) => { window.__slowIds = ids; }).catch(() => {})`, 5000).catch(() => {});
  const slowId = await pageB.waitForExpression('window.__slowIds && window.__slowIds[0]', 'the slow send\'s id', 10000).catch(() => null);
  if (slowId) {
    // Moving on both sides before the click: A has its card too.
    await pageA.waitForExpression(`!!document.querySelector(${JSON.stringify(cardSelector(slowId))})`, 'A\'s active card', 20000)
      .catch(() => {});
    const pill = `${cardSelector(slowId)} .transfer-card__pill--button`;
    const pillBox = await steadyBox(pageB, pill, 'B\'s active card', 20000);
    await mouseTo(pageB, pillBox);
    const label = await pageB.waitForExpression(`(() => {
      const el = document.querySelector(${JSON.stringify(pill)});
      return el && el.textContent.trim() === '取消传输' && el.textContent.trim();
    })()`, 'the cancel pill', 5000).catch(() => '');
    check(label === '取消传输', 'hovering B\'s active card shows "取消传输"', label);
    const box = await cardBox(pageB, slowId);
    if (box) await keepScreenshot(pageB, 'card-active', box);
    await clickSteady(pageB, pill, 'the cancel pill');
    await clickSteady(pageB, '.app-confirm .app-confirm__confirm', 'the confirmation\'s cancel button');
    const cancelledOn = (page) => page.waitForExpression(
      `((window.__cardLog || {})[${JSON.stringify(slowId)}] || []).includes('cancelled')`, 'a cancelled card', 20000)
      .then(() => true, () => false);
    const [cancelB, cancelA] = await Promise.all([cancelledOn(pageB), cancelledOn(pageA)]);
    check(cancelB, 'B\'s card ends "cancelled"', JSON.stringify(await cardLog(pageB, slowId)));
    check(cancelA, 'A\'s card ends "cancelled"', JSON.stringify(await cardLog(pageA, slowId)));
    const recordB = await pageB.evaluate(`${STORES}.transfers.getTransferById(${JSON.stringify(slowId)})?.status`);
    check(recordB === 'cancelled', 'B\'s record of the transfer is "cancelled"', String(recordB));
  }
  if (slowed) slowed.restore();
  slowed = null;

  // 3. The about window from the rail's menu; it takes the focus from A's main window.
  await mouseTo(pageA, { x: 400, y: 400 });
  await pageA.waitForExpression("!document.querySelector('.velmaren-transfer-notify')", 'A\'s cards to close', 15000).catch(() => {});
  await clickSteady(pageA, '.nav-rail__more', 'the rail\'s menu button');
  await clickSteady(pageA, '.nav-rail__menu [data-action="about"]', 'the menu\'s about entry');
  const about = await a.cdp.pageByUrl('velmaren://localhost/about.html', 15000).catch(() => null);
  check(!!about, 'the about window opens');
  if (about) {
    const text = await about.waitForExpression("document.querySelector('[data-about-version]')?.textContent.includes('1.0.18') && document.querySelector('[data-about-version]').textContent",
      'the version in the about window', 10000).catch(() => '');
    check(text.includes('1.0.18'), 'the about window shows "1.0.18"', text);
    await keepScreenshot(about, 'about', null, 20);
    const violations = await seriousViolations(about).catch((error) => [{ impact: 'run', id: 'axe', help: error.message, targets: [] }]);
    check(violations.length === 0, 'axe-core finds nothing serious in the about window', describeViolations(violations));
  }

  // 4. A chat message from B while A's main window is in the background, details "sender":
  // one Notify with the sender only, and the chime plays.
  await pageA.evaluate(`(() => {
    const record = JSON.parse(localStorage.getItem('app-settings'));
    record.notificationDetails = 'sender';
    localStorage.setItem('app-settings', JSON.stringify(record));
    window.__chimes = 0;
    document.addEventListener('playing', (event) => { if (event.target.id === 'notification-chime') window.__chimes += 1; }, true);
    return true;
  })()`);
  const background = await pageA.waitForExpression('!document.hasFocus()', 'A\'s main window without the focus', 10000)
    .catch(() => false);
  check(background === true, 'A\'s main window lacks the focus');
  const notifiesBefore = busA.calls.length;
  const messageId = `msg-${Date.now()}-e2e`;
  const chat = (message) => pageB.evaluate(`window.__velmarenShell.invoke('send-chat-message', [${JSON.stringify({
    targetIP: NetnsLan.address(1), targetPort: 38888, message,
  })}])`, 40000);
  const chatReply = await chat({ id: messageId, type: 'text', content: 'the tide is in', timestamp: Date.now() });
  check(chatReply && chatReply.success === true, 'B\'s page sends a chat message to A', JSON.stringify(chatReply));
  await waitFor(() => busA.calls.length > notifiesBefore, 'a Notify on A\'s bus', 10000).catch(() => {});
  const chimed = await pageA.waitForExpression('window.__chimes > 0', 'the chime playing', 10000).then(() => true, () => false);
  // A later round trip through A's page: a second banner for the one message would be out.
  await pageA.evaluate(`${STORES}.chat.getMessages(${JSON.stringify(idOfB)}).length`);
  const newCalls = busA.calls.slice(notifiesBefore);
  check(newCalls.length === 1 && newCalls[0].some((line) => line.includes('[收到一条新消息]')) &&
    !newCalls[0].some((line) => line.includes('the tide is in')),
  'A\'s bus sees exactly one Notify, with "[收到一条新消息]" and not the text', JSON.stringify(newCalls));
  check(chimed, 'A\'s chime element fires "playing"');

  // 5. A recall from B naming a message A sent: A's message and its file stay.
  const mine = path.join(a.home, 'my own notes.txt');
  fs.writeFileSync(mine, 'mine\n');
  const ownId = `msg-file-${Date.now()}-own`;
  await pageA.evaluate(`${STORES}.chat.addMessage(${JSON.stringify({
    id: ownId, type: 'file', content: 'my own notes.txt', deviceId: idOfB, direction: 'send', filePath: mine,
    transferStatus: 'completed', timestamp: Date.now(),
  })})`);
  const recall = await chat({ id: ownId, type: 'recall' });
  check(recall && recall.success === true, 'B\'s page sends a recall naming A\'s message', JSON.stringify(recall));
  await pageA.waitForExpression(`window.__events.some((e) => e.event === 'chat-message-received' && e.payload && e.payload.type === 'recall')`,
    'the recall on A', 10000).catch(() => {});
  const stillThere = await pageA.evaluate(`${STORES}.chat.getMessages(${JSON.stringify(idOfB)}).some((m) => m.id === ${JSON.stringify(ownId)})`);
  check(stillThere === true && fs.existsSync(mine), 'A\'s sent message and its file stay after B\'s recall');

  // A burn-after-reading file message naming a canary outside A's storage folder.
  const canary = path.join(a.root, 'canary.txt');
  fs.writeFileSync(canary, 'still here\n');
  const burnId = `msg-file-${Date.now()}-burn`;
  const burnAt = Date.now();
  const burn = await chat({ id: burnId, type: 'file', content: 'canary.txt', filePath: canary, fileSize: 11,
    transferId: `chat-transfer-${Date.now()}-x`, autoDestruct: true, autoDestructSeconds: 1, timestamp: Date.now() });
  check(burn && burn.success === true, 'B\'s page sends a burn-after-reading file message naming the canary', JSON.stringify(burn));
  const burnt = await pageA.waitForExpression(`${STORES}.chat.getMessages(${JSON.stringify(idOfB)}).every((m) => m.id !== ${JSON.stringify(burnId)}) &&
    window.__events.some((e) => e.event === 'chat-message-received' && e.payload && e.payload.id === ${JSON.stringify(burnId)})`,
  'the burn message to go', 10000).then(() => true, () => false);
  check(burnt, 'A\'s page removes the burn message after its second');
  await waitFor(() => Date.now() - burnAt >= 3000, 'three seconds after the burn message', 5000);
  check(fs.existsSync(canary), 'the canary outside A\'s storage folder still exists 3 s later');
} catch (error) {
  check(false, `the run went through: ${error.message}`);
  for (const [name, page] of pages) {
    const shot = await page.send('Page.captureScreenshot', { format: 'png' }, 10000).catch(() => null);
    if (shot) fs.writeFileSync(path.join(artifactDir, `failure-${name}.png`), Buffer.from(shot.data, 'base64'));
  }
} finally {
  if (slowed) slowed.restore();
  if (failedCount()) {
    for (const launch of launches) fs.writeFileSync(path.join(artifactDir, `${launch.name}.log`), launch.output());
  }
  await Promise.all([a.stop(), b.stop()]);
  lan.destroy();
  console.log(`# stores end to end: ${((Date.now() - started) / 1000).toFixed(1)} s`);
}
finish();
