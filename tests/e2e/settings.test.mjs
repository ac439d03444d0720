// Clipboard sync, the quick-send widget and the settings page in the real program, on two hosts
// of a private LAN with B bound to A; every action is a real mouse click on the page:
// - clipboard sync switched on in the settings page (its warning accepted): a text copied with
//   xclip on A's display reaches B's clipboard, and does not come back to A;
// - the widget opens as an 80 × 80 window, a click on its orb expands it to 320 × 247, and a file
//   dropped on B's card by the drag partner reaches B;
// - the language chosen in the settings page changes an open chat popup without a reload;
// - cancelling the warning of encryption off leaves it on natively; lowering the history and the
//   chat limits asks first;
// - the factory reset starts the program again into a first run.
// Screenshots of every tab and dialog go to the artifact folder, each with a colour count.
//
// Usage: node settings.test.mjs <velmaren-test-build> <xdnd-tool> <artifact folder>
// Exits 77 (skipped) without root, since it only runs inside network namespaces.
import fs from 'node:fs';
import path from 'node:path';
import { NetnsLan } from './lib/netns_lan.mjs';
import { DesktopHost } from './lib/desktop_host.mjs';
import { waitFor, withTimeout } from './lib/cdp.mjs';
import { check, failedCount, finish } from './lib/checks.mjs';
import { programsOf } from './lib/processes.mjs';
import { openMain, eventsNamed } from './lib/main_page.mjs';
import { colourCount } from './lib/png.mjs';
import { bindHosts } from './lib/pairing.mjs';
import { describeViolations, seriousViolations } from './lib/axe.mjs';
import { openSettings } from './lib/settings_page.mjs';

const [program, xdndTool, artifactDir] = process.argv.slice(2);
if (!program || !xdndTool || !artifactDir) {
  console.error('usage: node settings.test.mjs <velmaren-test-build> <xdnd-tool> <artifact folder>');
  process.exit(2);
}
fs.mkdirSync(artifactDir, { recursive: true });
const started = Date.now();

const invoke = (page, channel, args = []) =>
  page.evaluate(`window.__velmarenShell.invoke(${JSON.stringify(channel)}, ${JSON.stringify(args)})`);

async function shot(page, name, { transparent = false } = {}) {
  if (transparent) await page.send('Emulation.setDefaultBackgroundColorOverride', { color: { r: 0, g: 0, b: 0, a: 0 } });
  const { data } = await page.send('Page.captureScreenshot', { format: 'png', ...(transparent ? { omitBackground: true } : {}) }, 20000);
  const png = Buffer.from(data, 'base64');
  fs.writeFileSync(path.join(artifactDir, `${name}.png`), png);
  const colours = colourCount(png);
  check(colours > 8, `the screenshot "${name}" draws`, `${colours} colours`);
  return png;
}

function clipboardOf(host) {
  const out = host.run('xclip', ['-o', '-selection', 'clipboard']);
  return out.status === 0 ? out.stdout : null;
}

function copyOn(host, text) {
  const run = host.run('xclip', ['-selection', 'clipboard', '-i'], { input: text, stdio: ['pipe', 'ignore', 'ignore'] });
  if (run.status !== 0) throw new Error('xclip failed');
}

// A file of that name anywhere below the folder.
function findFile(folder, name) {
  if (!fs.existsSync(folder)) return null;
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isFile() && entry.name === name) return full;
    if (entry.isDirectory()) {
      const inner = findFile(full, name);
      if (inner) return inner;
    }
  }
  return null;
}



const switchOn = (page, field) => page.evaluate(`document.querySelector('[data-field="${field}"]')?.classList.contains('is-checked')`);
const dialogOpen = (page, cls) => page.waitForExpression(
  `(() => {
    const d = document.querySelector('.${cls}');
    // Open, and done fading in (a screenshot then shows it whole).
    return !!d && d.getBoundingClientRect().width > 0 && getComputedStyle(d.closest('.el-overlay') || d).display !== 'none' &&
      !document.querySelector('[class*="dialog-fade-enter"]');
  })()`,
  `the dialog .${cls}`);
const dialogClosed = (page, cls) => page.waitForExpression(
  `(() => { const d = document.querySelector('.${cls}'); return !d || d.getBoundingClientRect().width === 0 || getComputedStyle(d.closest('.el-overlay') || d).display === 'none'; })()`,
  `the dialog .${cls} closed`);

// Picks the n-th option (from 1) of a select by clicks, once its list has finished opening.
async function pickOption(page, field, popper, n) {
  await page.waitForExpression(`(() => { const p = document.querySelector('.${popper}'); return !p || getComputedStyle(p).display === 'none'; })()`,
    `the ${field} list closed`);
  await page.click(`[data-field="${field}"]`);
  const item = `.${popper} .el-select-dropdown__item:nth-child(${n})`;
  await page.waitForExpression(`(() => {
    const p = document.querySelector('.${popper}');
    const r = document.querySelector('${item}')?.getBoundingClientRect();
    if (!p || getComputedStyle(p).display === 'none' || getComputedStyle(p).opacity !== '1' || !r || r.width === 0) return null;
    return JSON.stringify([r.x, r.y]);
  })()`, `the ${field} list open`);
  await page.click(item);
}

// A click on a slider's track at a fraction of its width.
async function clickSlider(page, field, fraction) {
  const box = await page.waitForExpression(`(() => {
    const r = document.querySelector('[data-field="${field}"] .el-slider__runway')?.getBoundingClientRect();
    return r && r.width > 0 ? { x: r.x + r.width * ${fraction}, y: r.y + r.height / 2 } : null;
  })()`, `the slider ${field}`);
  const event = { x: box.x, y: box.y, button: 'left', clickCount: 1 };
  await page.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: box.x, y: box.y });
  await page.send('Input.dispatchMouseEvent', { type: 'mousePressed', ...event });
  await page.send('Input.dispatchMouseEvent', { type: 'mouseReleased', ...event });
}

const lan = NetnsLan.createOrSkip(2);
const a = new DesktopHost(lan, 1);
const b = new DesktopHost(lan, 2);
const launches = [];
let restarted = [];
let pageA = null;
let pageB = null;
try {
  await Promise.all([a.start(), b.start()]);
  const mainA = a.launch(program, [], { name: 'velmaren-a' });
  const mainB = b.launch(program, [], { name: 'velmaren-b' });
  launches.push(mainA, mainB);
  pageA = await openMain(a);
  pageB = await openMain(b);
  await bindHosts(a, b, { pageA, pageB });
  const deviceA = await invoke(pageA, 'get-current-device');
  const deviceB = await invoke(pageB, 'get-current-device');

  // ---- clipboard sync, switched on by clicks on both hosts; B writes what it receives.
  await invoke(pageB, 'window-show');
  await openSettings(pageB, 'clipboard');
  await pageB.click('[data-field="auto-write"]');
  await pageB.waitForExpression(`document.querySelector('[data-field="auto-write"]')?.classList.contains('is-checked')`,
    'B writes received content');
  await pageB.click('[data-field="clipboard-sync"]');
  await dialogOpen(pageB, 'clipboard-sync-confirm');
  await pageB.click('.clipboard-sync-confirm [data-action="confirm"]');
  await dialogClosed(pageB, 'clipboard-sync-confirm');

  await invoke(pageA, 'window-show');
  await openSettings(pageA, 'clipboard');
  await pageA.click('[data-field="clipboard-sync"]');
  await dialogOpen(pageA, 'clipboard-sync-confirm');
  await shot(pageA, 'settings-clipboard-confirm');
  await pageA.click('.clipboard-sync-confirm [data-action="confirm"]');
  await dialogClosed(pageA, 'clipboard-sync-confirm');
  const syncStored = await waitFor(async () => (await invoke(pageA, 'db:kv:get', ['set-clipboard-sync'])) === 'true',
    'the native clipboard sync setting', 10000).catch(() => false);
  check(syncStored && await switchOn(pageA, 'clipboard-sync'), 'clipboard sync is on after the confirmation by clicks');

  const first = `from A ${Date.now()}`;
  copyOn(a, first);
  const arrived = await waitFor(() => clipboardOf(b) === first, "the text on B's clipboard", 20000, 200).catch(() => false);
  check(arrived, "a text copied with xclip on A arrives on B's clipboard");
  // B copies its own text afterwards: once that one has reached A, anything B had echoed of the
  // first would have reached A before it.
  const second = `from B ${Date.now()}`;
  copyOn(b, second);
  const receivedA = await waitFor(async () => {
    const events = await eventsNamed(pageA, 'received-text-transfer');
    return events.some((e) => e.payload && e.payload.content === second) ? events : null;
  }, "B's own text on A", 20000, 200).catch(() => []);
  check(receivedA.length > 0 && !receivedA.some((e) => e.payload && e.payload.content === first),
    'the text does not come back to A', JSON.stringify(receivedA.map((e) => e.payload && e.payload.content)));

  // ---- the quick-send widget.
  const before = new Set(a.windowGeometries(mainA.child.pid).map((w) => w.id));
  await invoke(pageA, 'open-float-widget', [{ theme: 'light' }]);
  const small = await waitFor(() => a.windowGeometries(mainA.child.pid).find((w) => !before.has(w.id) && w.width === 80 && w.height === 80),
    'the 80 × 80 widget window', 15000, 200).catch(() => null);
  check(!!small, 'the widget opens as an 80 × 80 window', JSON.stringify(a.windowGeometries(mainA.child.pid)));
  const widget = await a.cdp.pageByUrl('velmaren://localhost/floatWidget.html', 15000);
  await widget.waitForExpression("!!document.querySelector('.float-widget__orb')", 'the orb');
  await shot(widget, 'widget-collapsed', { transparent: true });
  await widget.click('.float-widget__orb');
  const large = await waitFor(() => {
    const w = a.windowGeometries(mainA.child.pid).find((x) => small && x.id === small.id);
    return w && w.width === 320 && w.height === 247 ? w : null;
  }, 'the expanded widget', 10000, 200).catch(() => null);
  check(!!large, 'a click on the orb expands the widget to 320 × 247',
    JSON.stringify(a.windowGeometries(mainA.child.pid).find((x) => small && x.id === small.id)));
  const card = await widget.waitForExpression(`(() => {
    const el = document.querySelector('[data-device-id="${deviceB.id}"]');
    if (!el || el.disabled) return null;
    const r = el.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  })()`, "B's card online in the widget", 15000).catch(() => null);
  await shot(widget, 'widget-expanded', { transparent: true });
  check(!!card, "B's card is listed online in the widget");

  const name = `widget drop ${Date.now()}.txt`;
  const dropped = path.join(a.root, name);
  fs.writeFileSync(dropped, 'dropped on the widget\n'.repeat(100));
  const source = a.launch(xdndTool, ['source', dropped], { name: 'xdnd-source' });
  launches.push(source);
  await source.waitForLine(/^ready$/, 10000);
  const sourceWindow = await waitFor(() => a.visibleWindows(source.child.pid)[0], 'the drag source window', 10000, 100);
  if (card && large) {
    const [tx, ty] = [Math.round(large.x + card.x), Math.round(large.y + card.y)];
    a.run('xdotool', ['mousemove', '--window', sourceWindow, '60', '60']);
    a.run('xdotool', ['mousedown', '1']);
    for (const [x, y] of [[200, 200], [tx - 30, ty - 10], [tx - 5, ty], [tx, ty]]) {
      a.run('xdotool', ['mousemove', String(x), String(y)]);
      await new Promise((resolve) => setTimeout(resolve, 150));
    }
    a.run('xdotool', ['mouseup', '1']);
  }
  const receivedFile = await waitFor(() => findFile(b.home, name), "the dropped file on B", card ? 30000 : 1000, 300).catch(() => null);
  check(!!receivedFile && fs.readFileSync(receivedFile).equals(fs.readFileSync(dropped)),
    "a file dropped on B's card in the widget reaches B", String(receivedFile));
  widget.close();

  // ---- the language, reaching an open chat popup without a reload.
  await invoke(pageA, 'open-chat-popup', [{ deviceId: deviceB.id, deviceName: 'B', device: { ...deviceB, status: 'online' }, theme: 'light' }]);
  const popup = await a.cdp.pageByUrl((url) => url.startsWith('velmaren://localhost/chatPopup.html'), 15000);
  await popup.waitForExpression("document.readyState === 'complete' && document.body.innerText.length > 0", 'the popup drawn', 15000);
  await popup.evaluate('window.__sameDocument = true');
  await invoke(pageA, 'window-show');
  await openSettings(pageA, 'general');
  // Simplified Chinese first, so that English is a change wherever the page started.
  await pickOption(pageA, 'language', 'settings-language-popper', 1);
  await pageA.waitForExpression("document.documentElement.lang === 'zh-CN'", 'the main page in Simplified Chinese');
  await popup.waitForExpression("document.documentElement.lang === 'zh-CN'", 'the popup in Simplified Chinese');
  const chineseBefore = await popup.evaluate("/[\\u4e00-\\u9fff]/.test(document.body.innerText)");
  await pickOption(pageA, 'language', 'settings-language-popper', 3);
  const english = await popup.waitForExpression(
    "window.__sameDocument === true && !/[\\u4e00-\\u9fff]/.test(document.body.innerText) && document.body.innerText.length > 0",
    'the popup in English', 10000).catch(() => false);
  check(chineseBefore && english, 'the language chosen by clicks changes the open chat popup without a reload');
  popup.close();

  // ---- every tab, with the page's accessibility.
  for (const tab of ['general', 'network', 'files', 'notification', 'security', 'clipboard', 'about']) {
    await pageA.click(`[data-tab="${tab}"]`);
    await pageA.waitForExpression(`document.querySelector('[data-tab-content]').getAttribute('data-tab-content') === '${tab}'`, tab);
    await shot(pageA, `settings-${tab}`);
  }
  const violations = await seriousViolations(pageA, '[data-view="settings"]');
  check(violations.length === 0, 'axe finds nothing serious in the settings page', describeViolations(violations));

  // ---- security: cancelling encryption off leaves it on natively; the insecure-data warning.
  await pageA.click('[data-tab="security"]');
  await pageA.click('[data-field="e2e"]');
  await dialogOpen(pageA, 'e2e-disable-confirm');
  await shot(pageA, 'settings-e2e-confirm');
  await pageA.click('.e2e-disable-confirm [data-action="cancel"]');
  await dialogClosed(pageA, 'e2e-disable-confirm');
  check(await invoke(pageA, 'db:kv:get', ['set-e2e-enabled']) === 'true' && await switchOn(pageA, 'e2e'),
    'cancelling the warning of encryption off leaves "set-e2e-enabled" on');
  await pageA.click('[data-field="insecure"]');
  await dialogOpen(pageA, 'insecure-data-confirm');
  await shot(pageA, 'settings-insecure-confirm');
  await pageA.click('.insecure-data-confirm [data-action="cancel"]');
  await dialogClosed(pageA, 'insecure-data-confirm');

  // ---- lowering the limits asks first.
  const records = Array.from({ length: 150 }, (_, i) => ({ id: `seed_${i}`, name: `seed ${i}.txt`, size: 1, type: 'file',
    status: 'completed', progress: 100, deviceId: deviceB.id, deviceName: 'B', direction: 'send', timestamp: Date.now() - i * 1000 }));
  await pageA.evaluate(`Promise.all(${JSON.stringify(records)}.map((r) => window.__velmarenShell.invoke('db:transfers:add', [r])))`);
  const messages = Array.from({ length: 120 }, (_, i) => ({ id: `seed-msg-${i}`, deviceId: deviceB.id, type: 'text',
    content: `m${i}`, direction: 'send', status: 'sent', timestamp: Date.now() - i * 1000 }));
  await invoke(pageA, 'db:chat:addMessages', [messages]);
  await pageA.click('[data-tab="files"]');
  await clickSlider(pageA, 'history-limit', 0);
  const asked = await dialogOpen(pageA, 'history-limit-confirm').then(() => true, () => false);
  check(asked, 'lowering the history limit below the stored count asks first');
  if (asked) {
    await shot(pageA, 'settings-history-limit-confirm');
    await pageA.click('.history-limit-confirm [data-action="cancel"]');
    await dialogClosed(pageA, 'history-limit-confirm');
  }
  const kept = await pageA.evaluate("JSON.parse(localStorage.getItem('app-settings')).historyLimit");
  check(kept === 1000, 'a cancelled lower limit keeps the saved one', String(kept));
  await clickSlider(pageA, 'chat-limit', 0);
  const askedChat = await dialogOpen(pageA, 'chat-limit-confirm').then(() => true, () => false);
  check(askedChat, 'lowering the chat limit below the largest conversation asks first');
  if (askedChat) {
    await shot(pageA, 'settings-chat-limit-confirm');
    await pageA.click('.chat-limit-confirm [data-action="cancel"]');
    await dialogClosed(pageA, 'chat-limit-confirm');
  }

  // ---- the factory reset, confirmed by clicks, starts a first run.
  await pageA.click('[data-tab="about"]');
  await pageA.click('[data-action="factory-reset"]');
  await dialogOpen(pageA, 'factory-reset-confirm');
  await shot(pageA, 'settings-reset-confirm');
  // The program may end before the click's last input event is answered.
  await pageA.click('.factory-reset-confirm [data-action="confirm"]').catch(() => {});
  const ended = await withTimeout(mainA.exited, 'the program to end for its restart', 20000).catch(() => null);
  check(ended && ended.code === 0, 'the program ends for the restart', JSON.stringify(ended));
  pageA.close();
  restarted = await waitFor(() => {
    const found = programsOf(program, a.home, mainA.child.pid);
    return found.length ? found : null;
  }, 'the restarted program', 20000).catch(() => []);
  check(restarted.length === 1, 'one program started again', JSON.stringify(restarted));
  pageA = await openMain(a);
  const after = await invoke(pageA, 'get-current-device');
  check(after && after.id && after.id !== deviceA.id, 'the restarted program has a new device id', `${deviceA.id} -> ${after && after.id}`);
  const record = await pageA.waitForExpression("localStorage.getItem('app-settings') && JSON.parse(localStorage.getItem('app-settings'))",
    'the first-run record', 15000).catch(() => null);
  // A first start stores the language it shows.
  const shownLanguage = await pageA.evaluate('document.documentElement.lang');
  check(record && record.httpPort === 12567 && record.useInternalBrowser === true && record.clipboardSync === false &&
    record.language === shownLanguage && record.skipShortcutPrompt === false, 'the settings record is the first-run one',
    JSON.stringify(record));
  pageA.close();
  pageB.close();
} catch (error) {
  check(false, `the run went through: ${error.message}`);
  for (const [page, name] of [[pageA, 'failure-a'], [pageB, 'failure-b']]) {
    if (page) await page.screenshot().then((png) => fs.writeFileSync(path.join(artifactDir, `${name}.png`), png), () => {});
  }
} finally {
  if (failedCount()) {
    for (const launch of launches) fs.writeFileSync(path.join(artifactDir, `${launch.name}.log`), launch.output());
  }
  for (const pid of restarted) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
  }
  await Promise.all([a.stop(), b.stop()]);
  lan.destroy();
  console.log(`# run took ${Math.round((Date.now() - started) / 1000)} s`);
}
finish();
