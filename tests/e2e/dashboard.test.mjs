// The dashboard, the transfer history, share links with approval and face-to-face, end to end on
// two hosts of a private LAN (A at 192.0.2.1, B at 192.0.2.2): real clicks and typing through the
// DevTools input domain, real desktop drops through xdnd-tool, and Debian's chromium inside B's
// namespace as the browser that downloads a share link of A.
//
// Usage: node dashboard.test.mjs <velmaren-test-build> <xdnd-tool> <artifact folder>
// Exits 77 (skipped) without root, since it only runs inside network namespaces.
import { createHash } from 'node:crypto';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { NetnsLan } from './lib/netns_lan.mjs';
import { DesktopHost } from './lib/desktop_host.mjs';
import { waitFor, withTimeout } from './lib/cdp.mjs';
import { check, failedCount, finish } from './lib/checks.mjs';
import { openMain } from './lib/main_page.mjs';
import { bindHosts } from './lib/pairing.mjs';
import { colourCount } from './lib/png.mjs';
import { describeViolations, seriousViolations } from './lib/axe.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const [program, xdndTool, artifactDir] = process.argv.slice(2).map((arg) => arg && path.resolve(arg));
if (!program || !xdndTool || !artifactDir) {
  console.error('usage: node dashboard.test.mjs <velmaren-test-build> <xdnd-tool> <artifact folder>');
  process.exit(2);
}
fs.mkdirSync(artifactDir, { recursive: true });
const started = Date.now();

const sha256 = (file) => createHash('sha256').update(fs.readFileSync(file)).digest('hex');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The middle of a visible element, in the page's CSS pixels.
function centreOf(page, selector) {
  return page.waitForExpression(`(() => {
    const element = document.querySelector(${JSON.stringify(selector)});
    if (!element) return null;
    const r = element.getBoundingClientRect();
    return r.width > 0 && r.height > 0 ? { x: r.x + r.width / 2, y: r.y + r.height / 2 } : null;
  })()`, `a visible ${selector}`);
}

// A real click on the element once it has stopped moving (drawers and dialogs slide in) and sits
// inside the window.
async function press(page, selector) {
  const box = await settledBox(page, selector);
  const event = { x: box.x, y: box.y, button: 'left', clickCount: 1 };
  await page.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: box.x, y: box.y });
  await page.send('Input.dispatchMouseEvent', { type: 'mousePressed', ...event });
  await page.send('Input.dispatchMouseEvent', { type: 'mouseReleased', ...event });
}

// The middle of the element once it is visible, uncovered and no longer moving: at the same
// place 100 ms after it was first found so (and then after each further 100 ms until it is).
async function settledBox(page, selector) {
  const box = await page.waitForExpression(`(() => {
    const e = document.querySelector(${JSON.stringify(selector)});
    if (!e) return null;
    const r = e.getBoundingClientRect();
    if (r.width === 0 || r.height === 0 || r.left < 0 || r.right > innerWidth || r.top < 0 || r.bottom > innerHeight) return null;
    // Nothing (an overlay fading out) lies over its middle.
    const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    if (!top || !(top === e || e.contains(top))) return null;
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  })()`, `a visible ${selector}`).then(async function settle(first) {
    let last = JSON.stringify(first);
    for (let i = 0; i < 40; i += 1) {
      await sleep(100);
      const now = await page.evaluate(`(() => { const r = document.querySelector(${JSON.stringify(selector)})?.getBoundingClientRect();
        return r ? { x: r.x + r.width / 2, y: r.y + r.height / 2 } : null; })()`);
      const key = JSON.stringify(now);
      if (now && key === last) return now;
      last = key;
    }
    return first;
  });
  return box;
}

// Waits until every element the selector matches has kept its box for 100 ms (cards that glide
// to their places).
async function steadyLayout(page, selector, what) {
  const boxes = `JSON.stringify([...document.querySelectorAll(${JSON.stringify(selector)})].map((e) => {
    const r = e.getBoundingClientRect();
    return [r.x, r.y, r.width, r.height];
  }))`;
  let last = null;
  await waitFor(async () => {
    const now = await page.evaluate(boxes);
    const steady = now === last;
    last = now;
    return steady;
  }, what, 10000, 100).catch(() => {});
}

async function typeInto(page, selector, text) {
  await press(page, selector);
  await page.type(selector, text);
}

async function shot(page, name, minColours = 8) {
  const png = await page.screenshot();
  fs.writeFileSync(path.join(artifactDir, `dashboard-${name}.png`), png);
  const colours = colourCount(png);
  check(colours >= minColours, `screenshot ${name} draws (${colours} colours)`);
}

// A desktop drop of a file onto the element, with xdnd-tool as the source application.
async function dropOnto(side, file, selector) {
  const source = side.host.launch(xdndTool, ['source', file], { name: 'xdnd-source' });
  side.launches.push(source);
  await source.waitForLine(/^ready$/, 10000);
  const sourceWindow = await side.host.windowOf(source.child.pid);
  const geometry = side.host.run('xdotool', ['getwindowgeometry', side.window]).stdout || '';
  const [, wx, wy] = /Position: (\d+),(\d+)/.exec(geometry) || [0, 0, 0];
  const target = await settledBox(side.page, selector);
  const [tx, ty] = [Number(wx) + Math.round(target.x), Number(wy) + Math.round(target.y)];
  side.host.run('xdotool', ['windowraise', sourceWindow]);
  side.host.run('xdotool', ['mousemove', '--window', sourceWindow, '40', '40']);
  side.host.run('xdotool', ['mousedown', '1']);
  const before = await side.page.evaluate("window.__events.filter((e) => e.event === 'drag-over').length");
  for (const [x, y] of [[200, 200], [tx - 30, ty - 30], [tx - 5, ty - 5], [tx, ty], [tx + 1, ty + 1]]) {
    side.host.run('xdotool', ['mousemove', String(x), String(y)]);
    await sleep(150);
  }
  // The source drops only where the window has answered the last position; on a loaded machine
  // that answer comes late, and a release before it ends the drag without a drop.
  await side.page.waitForExpression(`(() => {
    const over = window.__events.filter((e) => e.event === 'drag-over').slice(${before});
    const last = over[over.length - 1];
    return !!last && Math.abs(last.payload.position.x - ${tx + 1 - Number(wx)}) <= 2 &&
      Math.abs(last.payload.position.y - ${ty + 1 - Number(wy)}) <= 2;
  })()`, 'the window at the drop position', 10000).catch(() => {});
  await sleep(300);
  side.host.run('xdotool', ['mouseup', '1']);
  await source.waitForLine(/^dropped /, 10000).catch(() => '');
  source.child.kill('SIGKILL');
}

async function accessible(page, what, selector) {
  const violations = await seriousViolations(page, selector).catch((error) => [{ impact: 'run', id: 'axe', help: error.message, targets: [] }]);
  check(violations.length === 0, `axe finds no serious or critical violation on ${what}`, describeViolations(violations));
}

// The desktop drag events the page heard, for a failed check's detail.
const dragTrail = (page) => page.evaluate(`JSON.stringify(window.__events.filter((e) => e.event.startsWith('drag-'))
  .slice(-6).map((e) => [e.event, e.payload.paths, e.payload.position]))`).catch((error) => error.message);

async function startSide(lan, index, name, sides) {
  const host = new DesktopHost(lan, index);
  const side = { host, name, launches: [] };
  sides.push(side);
  await host.start();
  side.main = host.launch(program, [], { name });
  side.launches.push(side.main);
  side.page = await openMain(host, 60000);
  await side.page.evaluate("window.__velmarenShell.invoke('window-show', [])");
  await side.page.waitForExpression("document.visibilityState === 'visible'", `${name} shown`, 10000);
  side.window = await host.windowOf(side.main.child.pid);
  await side.page.waitForExpression("!!document.querySelector('[data-test=\"radar\"]')", `${name}'s dashboard`, 20000);
  return side;
}

// ---- idle: no popover made before it is shown; the status chip's dot pulses, and nothing
// animates between its changes ----
// An endless CSS animation, even one in steps, has the compositor draw at every display refresh.
async function idlePulse(side) {
  const dot = "document.querySelector('[data-test=\"network-chip\"] .status-chip__dot--online')";
  await side.page.waitForExpression(`!!${dot}`, `${side.name}'s chip online`, 20000);
  // The chip's card and the rail's menu are made when first shown, not placed during the first drawing.
  const popovers = await side.page.evaluate("[...document.querySelectorAll('.el-popper.el-popover')].map((p) => p.className)");
  check(popovers.length === 0, 'the started window has made no popover yet', popovers.join(', '));
  const endless = await side.page.evaluate(`document.getAnimations()
    .filter((a) => a.playState === 'running' && a.effect && a.effect.getComputedTiming().iterations === Infinity)
    .map((a) => a.animationName || String(a.id) || 'an animation')`);
  check(endless.length === 0, 'the idle dashboard runs no endless animation', endless.join(', '));
  const seen = await side.page.evaluate(`new Promise((resolve) => {
    const opacities = new Set();
    const timer = setInterval(() => {
      const dot = ${dot};
      if (dot) opacities.add(getComputedStyle(dot).opacity);
      if (opacities.size > 1) { clearInterval(timer); resolve([...opacities]); }
    }, 100);
    setTimeout(() => { clearInterval(timer); resolve([...opacities]); }, 5000);
  })`);
  check(seen.length > 1, 'the status chip dot pulses', seen.join(' / '));
}

// Escape, as a key of the keyboard, closes the open drawer.
async function closeDrawers(page) {
  const key = { key: 'Escape', code: 'Escape', windowsVirtualKeyCode: 27, nativeVirtualKeyCode: 27 };
  await page.send('Input.dispatchKeyEvent', { type: 'keyDown', ...key });
  await page.send('Input.dispatchKeyEvent', { type: 'keyUp', ...key });
  await page.waitForExpression("![...document.querySelectorAll('.el-drawer')].some((d) => d.offsetParent)", 'the drawers closed', 5000)
    .catch(() => {});
}

// ---- face-to-face: B turns it on, A probes B, stages a file and a text, B accepts ----
async function faceToFace(a, b) {
  await press(b.page, '[data-test="action-face-to-face"]');
  await b.page.waitForExpression("!!document.querySelector('[data-test=\"f2f-drawer\"]')", "B's face-to-face drawer");
  const active = await waitFor(async () => (await b.page.evaluate("window.__velmarenShell.invoke('get-f2f-active', [])")).active === true,
    "B's face-to-face mode on", 10000).catch(() => false);
  check(active, 'a click on B turns face-to-face on');

  await press(a.page, '[data-test="action-face-to-face"]');
  await press(a.page, '[data-test="f2f-probe-open"]');
  await typeInto(a.page, '.f2f-probe-ip input', '192.0.2.2');
  await press(a.page, '[data-test="f2f-probe"]');
  const found = await a.page.waitForExpression(
    "document.querySelector('[data-test=\"f2f-candidate\"][data-ip=\"192.0.2.2\"]')?.getAttribute('aria-pressed') === 'true'",
    'B listed and selected on A', 10000).catch(() => false);
  check(found, "A's probe of B's address lists and selects B");
  await a.page.waitForExpression("!document.querySelector('.f2f-probe-ip')?.offsetParent", 'the probe dialog closed', 5000)
    .catch(() => {});
  await shot(a.page, 'f2f-send-tab');

  const file = path.join(a.host.root, 'f2f photo.bin');
  fs.writeFileSync(file, Buffer.from(Array.from({ length: 300_000 }, (_, i) => (i * 31) % 251)));
  await dropOnto(a, file, '[data-test="f2f-drawer"]');
  const staged = await a.page.waitForExpression("document.querySelector('[data-test=\"f2f-staged\"]')?.textContent.includes('f2f photo.bin')",
    'the dropped file staged', 10000).catch(() => false);
  check(staged, 'a desktop drop on the drawer stages the file', staged ? '' : await dragTrail(a.page));
  // A staged picture opens the viewer window after its existence check; taken off again, it is
  // not sent.
  const picture = path.join(a.host.root, 'staged blue.png');
  fs.copyFileSync(path.join(HERE, 'fixtures/blue_8x8.png'), picture);
  await dropOnto(a, picture, '[data-test="f2f-drawer"]');
  const pictureButton = '[data-test="f2f-staged-open"][data-kind="image"]';
  const stagedPicture = await a.page.waitForExpression(`!!document.querySelector(${JSON.stringify(pictureButton)})`, 'the picture staged', 10000)
    .catch(() => false);
  check(stagedPicture, 'a dropped picture is staged as a picture', stagedPicture ? '' : await dragTrail(a.page));
  await accessible(a.page, 'the face-to-face drawer', '[data-test="f2f-drawer"]');
  if (stagedPicture) {
    await press(a.page, pictureButton);
    const viewer = await a.host.cdp.pageByUrl('velmaren://localhost/imagePreview.html', 15000).catch(() => null);
    const shows = viewer && await viewer.waitForExpression(
      "(() => { const i = document.querySelector('[data-preview-image]'); return !!i && i.complete && i.naturalWidth === 8 && decodeURIComponent(i.src).includes('staged blue.png'); })()",
      'the staged picture in the viewer', 10000).then(() => true, () => false);
    check(!!shows, "clicking the staged picture opens it in the preview window");
    if (viewer) {
      await shot(viewer, 'f2f-staged-preview', 2);
      await viewer.evaluate("window.__velmarenShell.send('window-close', [])").catch(() => {});
      viewer.close();
    }
    // The picture is the second staged item, after the first dropped file.
    await press(a.page, '.f2f__staged-item:nth-child(2) .f2f__x');
    await a.page.waitForExpression(`!document.querySelector(${JSON.stringify(pictureButton)})`, 'the picture taken off', 5000).catch(() => {});
  }
  await press(a.page, '[data-test="f2f-add-text"]');
  const text = 'face to face hello 42';
  await typeInto(a.page, '.f2f-text-input textarea', text);
  await press(a.page, '[data-test="f2f-text-confirm"]');
  await press(a.page, '[data-test="f2f-send"]');

  const request = await b.page.waitForExpression("!!document.querySelector('[data-test=\"f2f-request\"]')?.offsetParent",
    "A's request on B", 15000).catch(() => false);
  check(request, 'A asking for a grant shows the request on B');
  await shot(b.page, 'f2f-request');
  const requestText = await b.page.evaluate("document.querySelector('[data-test=\"f2f-request\"]')?.textContent || ''");
  check(requestText.includes('192.0.2.1'), "the request names A's address", requestText);
  // The text itself is drawn: the paragraph has an area and nothing lies over it.
  const requestBox = await settledBox(b.page, '[data-test="f2f-request"]').catch(() => null);
  check(!!requestBox && /(「[^」]+」|"[^"]+") \(192\.0\.2\.1\) \S.{5,}/.test(requestText.replace(/\s+/g, ' ')),
    "B's request dialog shows A's name, address and question, uncovered", `${JSON.stringify(requestBox)} ${requestText}`);
  await press(b.page, '[data-test="f2f-accept"]');

  const received = await b.page.waitForExpression(
    "window.__events.find((e) => e.event === 'f2f-file-received' && String(e.payload.fileName).includes('f2f photo.bin'))",
    'the file on B', 20000).catch(() => null);
  const receivedPath = received && received.payload.filePath;
  check(receivedPath && fs.existsSync(receivedPath) && sha256(receivedPath) === sha256(file),
    "the face-to-face file reaches B whole (SHA-256)", JSON.stringify(received && received.payload));
  const textEvent = await b.page.waitForExpression(
    `window.__events.find((e) => e.event === 'f2f-text-received' && e.payload.content === ${JSON.stringify(text)})`,
    'the text on B', 15000).catch(() => null);
  check(!!textEvent, 'the face-to-face text reaches B');
  const shown = await b.page.waitForExpression(
    `[...document.querySelectorAll('[data-test="f2f-received"]')].some((e) => e.textContent.includes(${JSON.stringify(text)}))`,
    "the text in B's received tab", 5000).catch(() => false);
  check(shown, "B's received tab lists the text");
  await shot(b.page, 'f2f-received-tab');
  await closeDrawers(a.page);
  await closeDrawers(b.page);
}

// ---- a share that needs approval, downloaded by chromium inside B's namespace ----
async function shareWithApproval(a, lan) {
  await press(a.page, '[data-test="action-share-file"]');
  await a.page.waitForExpression("!!document.querySelector('[data-test=\"share-drop\"]')?.offsetParent", "A's share drawer");
  const file = path.join(a.host.root, 'shared report.bin');
  fs.writeFileSync(file, Buffer.from(Array.from({ length: 200_000 }, (_, i) => (i * 7) % 256)));
  await dropOnto(a, file, '[data-test="share-drop"]');
  const url = await a.page.waitForExpression(
    "document.querySelector('[data-share-id] [data-test=\"share-url\"]')?.textContent", 'the new link listed', 10000).catch(() => '');
  check(/^http:\/\/192\.0\.2\.1:38888\/s\/\w{4}$/.test(url), 'a drop on the share drawer makes one link', url || await dragTrail(a.page));
  if (!url) throw new Error('no share link to open');
  const links = await a.page.evaluate("document.querySelectorAll('[data-test=\"share-item\"]').length");
  check(links === 1, 'one drop makes one link, not two', String(links));
  await shot(a.page, 'share-drawer');

  const require = createRequire(path.join(HERE, '../browser/package.json'));
  const puppeteer = require('puppeteer-core');
  // Chromium runs inside B's namespace: a wrapper that enters it and starts Debian's browser.
  const wrapper = path.join(a.host.root, 'chromium-in-b.sh');
  fs.writeFileSync(wrapper, `#!/bin/sh\nexec ip netns exec ${lan.host(2)} /usr/bin/chromium "$@"\n`, { mode: 0o755 });
  const downloads = path.join(a.host.root, 'downloads');
  fs.mkdirSync(downloads, { recursive: true });
  const browser = await puppeteer.launch({
    executablePath: wrapper,
    headless: true,
    pipe: true,
    userDataDir: path.join(a.host.root, 'chromium-profile'),
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--lang=zh-CN', '--disable-dev-shm-usage'],
  });
  try {
    const page = await browser.newPage();
    const session = await page.createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads, eventsEnabled: true });
    let done = null;
    session.on('Browser.downloadProgress', (event) => { if (event.state === 'completed') done = event; });
    await page.goto(url, { waitUntil: 'load' });
    await page.click('#extractBtn');
    const dialog = await a.page.waitForExpression("!!document.querySelector('[data-test=\"share-approval\"]')?.offsetParent",
      'the approval dialog on A', 15000).catch(() => false);
    check(dialog, "the browser's request opens the approval dialog on A");
    const ip = await a.page.evaluate("document.querySelector('[data-test=\"approval-ip\"]')?.textContent");
    check(ip === '192.0.2.2', "the dialog names the browser's address", ip);
    const ua = await a.page.evaluate("document.querySelector('[data-test=\"approval-ua\"]')?.textContent");
    check(/^Linux · Chrome \d+$/.test(ua || ''), 'the dialog summarises the browser', ua);
    await shot(a.page, 'approval-dialog');
    await press(a.page, '[data-test="approval-allow"]');
    await withTimeout(page.waitForFunction(() => { const e = document.querySelector('#readyView'); return e && !e.hidden && e.offsetParent; },
      { polling: 100 }), 'the ready view after approval', 15000);
    await page.click('#downloadBtn');
    await waitFor(() => done, 'the download', 15000);
    const got = path.join(downloads, 'shared report.bin');
    check(fs.existsSync(got) && sha256(got) === sha256(file), 'the approved download matches the shared file (SHA-256)');
  } finally {
    await browser.close();
  }
  await closeDrawers(a.page);
}


// ---- B bound to A: a drop on B's place on A's radar, a text from B's send card, B's history ----
async function radarAndHistory(a, b) {
  await press(a.page, '.nav-rail__link[data-path="/"]');
  const card = await a.page.waitForExpression(`(() => {
    const c = [...document.querySelectorAll('[data-test="radar-card"]')].find((e) => e.getAttribute('data-status') === 'online');
    return c ? c.getAttribute('data-device-id') : null;
  })()`, "B online on A's radar", 30000).catch(() => null);
  check(!!card, "B stands online on A's radar");
  if (!card) return;
  const cardSelector = `[data-test="radar-card"][data-device-id="${card}"]`;
  await shot(a.page, 'radar-one-device');

  const file = path.join(a.host.root, 'radar drop.bin');
  fs.writeFileSync(file, Buffer.from(Array.from({ length: 400_000 }, (_, i) => (i * 13) % 256)));
  await dropOnto(a, file, cardSelector);
  const received = await waitFor(async () => {
    const rows = await b.page.evaluate("window.__velmarenShell.invoke('db:transfers:getAll', [])");
    return (rows || []).find((r) => r.name === 'radar drop.bin' && r.direction === 'receive' && r.status === 'completed');
  }, 'the dropped file on B', 30000).catch(() => null);
  const receivedPath = received && received.filePath;
  check(receivedPath && fs.existsSync(receivedPath) && sha256(receivedPath) === sha256(file),
    "a drop on B's place on A's radar reaches B whole (SHA-256)", JSON.stringify(received));
  const sentRow = await waitFor(async () => {
    const rows = await a.page.evaluate("window.__velmarenShell.invoke('db:transfers:getAll', [])");
    return (rows || []).find((r) => r.name === 'radar drop.bin' && r.direction === 'send');
  }, 'the sent file on A', 15000).catch(() => null);
  check(!!sentRow, "A's history lists the sent file");

  await press(a.page, cardSelector);
  const text = 'typed on the radar 7';
  await typeInto(a.page, '[data-test="send-card"] textarea', text);
  await press(a.page, '[data-test="send-card-send"]');
  const arrived = await b.page.waitForExpression(`JSON.stringify(window.__events).includes(${JSON.stringify(text)})`,
    'the text on B', 15000).catch(() => false);
  check(arrived, "a text typed into B's send card on A arrives on B");

  // B's history: grid, list and edit mode, and deleting the received entry removes its file.
  await press(b.page, '.nav-rail__link[data-path="/history"]');
  const listed = await b.page.waitForExpression(`[...document.querySelectorAll('[data-test="history-item"]')]
    .some((e) => e.textContent.includes('radar drop.bin'))`, "the file in B's history", 15000).catch(() => false);
  check(listed, "B's history lists the received file");
  await press(b.page, '[data-test="view-grid"]');
  await shot(b.page, 'history-grid');
  // A card's ring (3 px outside it) stays inside the scroller, which clips at its edges.
  const ringRoom = await b.page.evaluate(`(() => {
    const scroller = document.querySelector('[data-test="history-scroll"]');
    const s = scroller.getBoundingClientRect();
    const [left, top] = [s.left + scroller.clientLeft, s.top + scroller.clientTop];
    const cards = [...document.querySelectorAll('[data-test="history-item"] .transfer-grid-card')].map((e) => e.getBoundingClientRect());
    if (!cards.length || scroller.scrollTop !== 0) return null;
    return Math.min(...cards.flatMap((c) => [c.top - top, c.left - left, left + scroller.clientWidth - c.right]));
  })()`);
  check(ringRoom !== null && ringRoom >= 3, "the grid cards' rings fit inside the history's scroller", String(ringRoom));
  await accessible(b.page, 'the history', '[data-test="history"]');

  // Grid cards: a favorite added from the file's card shows in the favorites drawer, and the
  // text's card deletes its entry.
  const fileCard = `[data-test="history-item"][data-transfer-id="${received ? received.id : ''}"]`;
  await press(b.page, `${fileCard} [data-action="favorite"]`);
  await press(b.page, '.favorite-dialog [data-action="save"]');
  const starred = await b.page.waitForExpression(
    `document.querySelector(${JSON.stringify(`${fileCard} [data-action="favorite"]`)})?.getAttribute('aria-pressed') === 'true'`,
    'the card marked as a favorite', 5000).catch(() => false);
  check(starred, 'a favorite added from a history card marks the card');
  await press(b.page, '.nav-rail__link[data-path="/"]');
  await press(b.page, '[data-test="action-open-favorites"]');
  const inDrawer = await b.page.waitForExpression(
    "document.querySelector('[data-test=\"favorites-drawer\"]')?.textContent.includes('radar drop.bin')", 'the favorite in the drawer', 5000)
    .catch(() => false);
  check(inDrawer, 'the favorite added from the history shows in the favorites drawer');
  await closeDrawers(b.page);
  await press(b.page, '.nav-rail__link[data-path="/history"]');
  const textId = await b.page.waitForExpression(`[...document.querySelectorAll('[data-test="history-item"]')]
    .find((e) => e.textContent.includes(${JSON.stringify(text)}))?.getAttribute('data-transfer-id')`, "the text's card", 5000).catch(() => null);
  check(!!textId, "B's history grid shows the received text");
  if (textId) {
    const textCard = `[data-test="history-item"][data-transfer-id="${textId}"]`;
    await press(b.page, `${textCard} [data-action="delete"]`);
    await press(b.page, '.app-confirm__confirm');
    const cardGone = await b.page.waitForExpression(`!document.querySelector(${JSON.stringify(textCard)})`, 'the text card gone', 5000)
      .catch(() => false);
    check(cardGone, "a grid card's delete removes its entry");
  }
  await press(b.page, '[data-test="view-list"]');
  const mode = await b.page.evaluate("document.querySelector('[data-test=\"history-items\"]')?.getAttribute('data-mode')");
  check(mode === 'list', 'the history switches to the list', mode);
  await shot(b.page, 'history-list');
  await press(b.page, '[data-test="history-edit"]');
  const editing = await b.page.waitForExpression("!!document.querySelector('[data-test=\"history-editbar\"]')", 'the edit bar', 5000)
    .catch(() => false);
  check(editing, 'edit mode shows its bar');
  await shot(b.page, 'history-edit');
  await press(b.page, '[data-test="history-done"]');
  const row = `[data-test="history-item"][data-transfer-id="${received ? received.id : ''}"] [data-test="history-delete"]`;
  await press(b.page, row);
  await press(b.page, '.app-confirm__confirm');
  const gone = await waitFor(() => receivedPath && !fs.existsSync(receivedPath), 'the received file removed', 10000).catch(() => false);
  check(gone, 'deleting the received entry on B removes its file');
  const rowGone = await b.page.waitForExpression(`!document.querySelector(${JSON.stringify(row)})`, 'the row gone', 5000).catch(() => false);
  check(rowGone, "the entry leaves B's history");
}

// ---- the radar with 3 and 5 devices (stand-ins stored beside B, drawn offline) ----
async function radarCounts(a) {
  let n = 0;
  for (const total of [3, 5]) {
    const have = await a.page.evaluate("window.__velmarenShell.invoke('db:devices:getAll', [])");
    for (let i = (have || []).length; i < total; i += 1) {
      n += 1;
      await a.page.evaluate(`window.__velmarenShell.invoke('db:devices:upsert', [{ id: 'stand-in-${n}', name: 'Stand-in ${n}',
        type: ${n % 2 ? "'phone'" : "'laptop'"}, platform: 'Linux', status: 'offline', ip: '192.0.2.${100 + n}', port: 38888,
        boundAt: ${Date.now()} + ${n} }])`);
    }
    await a.page.send('Page.reload', {});
    const shown = await a.page.waitForExpression(`document.querySelectorAll('[data-test="radar-card"]').length === ${total}`,
      `${total} cards`, 20000).catch(() => false);
    check(shown, `the radar draws ${total} devices`);
    await steadyLayout(a.page, '[data-test="radar-card"]', `the ${total} cards in place`);
    await shot(a.page, `radar-${total}-devices`);
  }
}

const lan = NetnsLan.createOrSkip(2);
const sides = [];
try {
  const [a, b] = await Promise.all([startSide(lan, 1, 'A', sides), startSide(lan, 2, 'B', sides)]);
  await shot(a.page, 'radar-empty');
  const empty = await a.page.evaluate("!!document.querySelector('[data-test=\"radar-add\"]') && !document.querySelector('[data-test=\"radar-card\"]')");
  check(empty, 'an empty radar shows the add placeholder');
  await accessible(a.page, 'the dashboard', '[data-test="dashboard"]');
  await idlePulse(a);

  await faceToFace(a, b);
  await shareWithApproval(a, lan);
  await bindHosts(a.host, b.host, { pageA: a.page, pageB: b.page });
  await radarAndHistory(a, b);
  await radarCounts(a);
} catch (error) {
  check(false, `the run went through: ${error.stack || error.message}`);
  for (const side of sides) {
    if (side.page) await shot(side.page, `failure-${side.name}`, 0).catch(() => {});
  }
} finally {
  if (failedCount()) {
    for (const side of sides) {
      for (const launch of side.launches) fs.writeFileSync(path.join(artifactDir, `dashboard-${side.name}-${launch.name}.log`), launch.output());
    }
  }
  for (const side of sides) await side.host.stop();
  lan.destroy();
  console.log(`# ran ${((Date.now() - started) / 1000).toFixed(1)} s`);
}
finish();
