// The transfer cards never cover the page's controls: on the dashboard of the real program, with
// five files arriving, every card shown stands clear of every control the page marks (the bottom
// bar's switches and buttons, the radar's centre and its places), at the main window's default
// size and at its smallest, in Simplified Chinese and in English; on coming back to the dashboard
// from a page without controls; and on the chat page with a conversation open (its device list
// and its composer). The files that find no room wait, and
// come as room frees. Screenshots of each go to the artifact folder.
//
// Usage: node cards_room.test.mjs <velmaren-test-build> <artifact folder>
// Exits 77 (skipped) without root, since it only runs inside network namespaces.
import fs from 'node:fs';
import path from 'node:path';
import { NetnsLan } from './lib/netns_lan.mjs';
import { DesktopHost } from './lib/desktop_host.mjs';
import { check, finish } from './lib/checks.mjs';
import { openMain } from './lib/main_page.mjs';
import { colourCount } from './lib/png.mjs';

const [program, artifactDir] = process.argv.slice(2).map((arg) => arg && path.resolve(arg));
if (!program || !artifactDir) {
  console.error('usage: node cards_room.test.mjs <velmaren-test-build> <artifact folder>');
  process.exit(2);
}
fs.mkdirSync(artifactDir, { recursive: true });

const STORES = "document.getElementById('app').__vue_app__._context.provides.mainStores";
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Each shown card's box, the boxes of the marked controls, and which card meets which control.
const LAYOUT = `(() => {
  const box = (el) => { const r = el.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, w: r.width, h: r.height }; };
  const cards = [...document.querySelectorAll('.velmaren-transfer-notify')]
    .filter((el) => getComputedStyle(el).opacity !== '0').map((el) => ({ id: el.dataset.transferId, ...box(el) }));
  const controls = [...document.querySelectorAll('[data-cards-keep-off]')].map((el) => ({ what: el.className || el.tagName, ...box(el) }))
    .filter((r) => r.w > 0 && r.h > 0);
  const meets = [];
  for (const c of cards) for (const k of controls) {
    if (c.left < k.right && c.right > k.left && c.top < k.bottom && c.bottom > k.top) meets.push(c.id + ' over ' + k.what);
  }
  return { cards: cards.length, controls: controls.length, meets, height: window.innerHeight };
})()`;

const lan = NetnsLan.createOrSkip(1);
const host = new DesktopHost(lan, 1);
let page = null;
try {
  await host.start();
  host.launch(program, [], { name: 'velmaren', env: { LANG: 'zh_CN.UTF-8' } });
  page = await openMain(host);
  await page.evaluate("window.__velmarenShell.invoke('window-show', [])");
  await page.waitForExpression(`!!${STORES} && !!document.querySelector('[data-test=action-bar]')`, 'the dashboard', 20000);
  const arrive = (tag) => page.evaluate(`(() => {
    const store = ${STORES}.transfers;
    for (let i = 0; i < 5; i += 1) {
      store.addTransfer({ id: '${tag}-' + i, name: 'photo-' + i + '.jpg', size: 1000, type: 'file', status: 'downloading', progress: 10 * i,
        speed: 0, deviceId: 'dev-1', deviceName: 'Device 1', direction: 'receive', timestamp: new Date() });
    }
    return true;
  })()`);
  const end = (tag) => page.evaluate(`(() => {
    const store = ${STORES}.transfers;
    for (let i = 0; i < 5; i += 1) store.updateTransfer('${tag}-' + i, { status: 'completed', progress: 100 });
    return true;
  })()`);

  const sizes = [['default', null], ['small', { width: 850, height: 600 }]];
  for (const language of ['zh-CN', 'en']) {
    if (language === 'en') {
      await page.evaluate(`(() => {
        const record = JSON.parse(localStorage.getItem('app-settings') || '{}');
        record.language = 'en';
        localStorage.setItem('app-settings', JSON.stringify(record));
        window.electron.ipcRenderer.send('app-language-updated', 'en');
        return true;
      })()`);
      await sleep(500);
    }
    for (const [size, metrics] of sizes) {
      if (metrics) await page.send('Emulation.setDeviceMetricsOverride', { ...metrics, deviceScaleFactor: 1, mobile: false });
      else await page.send('Emulation.clearDeviceMetricsOverride');
      await sleep(700);
      const tag = `${language}-${size}`;
      await arrive(tag);
      await sleep(1200);
      const layout = await page.evaluate(LAYOUT);
      check(layout.controls > 0, `${tag}: the dashboard marks its controls`, JSON.stringify(layout));
      check(layout.cards >= 1, `${tag}: cards show while files arrive`, JSON.stringify(layout));
      check(layout.meets.length === 0, `${tag}: no card covers a control`, layout.meets.join('; '));
      const { data } = await page.send('Page.captureScreenshot', { format: 'png' }, 20000);
      const png = Buffer.from(data, 'base64');
      fs.writeFileSync(path.join(artifactDir, `cards_${tag}.png`), png);
      check(colourCount(png) >= 12, `${tag}: the screenshot is drawn`);
      await end(tag);
      await sleep(4000);
      const after = await page.evaluate(LAYOUT);
      check(after.meets.length === 0, `${tag}: no card covers a control as they end`, after.meets.join('; '));
      await page.waitForExpression("!document.querySelector('.velmaren-transfer-notify')", `${tag}: the cards close`, 20000)
        .then(() => check(true, `${tag}: the cards close`), () => check(false, `${tag}: the cards close`));
    }
  }

  // Left while cards show and come back to: the cards stood low on a page without controls and
  // must rise above the bottom bar as it comes back, not only at the next periodic look.
  await page.send('Emulation.clearDeviceMetricsOverride');
  await arrive('back');
  await sleep(1200);
  await page.evaluate('location.hash = "#/devices"; true');
  await sleep(1000);
  // Once the bar is back, the cards' slide (0.2 s) and a little more: before the next periodic
  // look would come in most runs.
  const back = await page.evaluate(`new Promise((resolve) => {
    location.hash = '#/';
    const shown = () => (document.querySelector('[data-test=action-bar]')?.getBoundingClientRect().height
      ? setTimeout(() => resolve(${LAYOUT}), 300)
      : requestAnimationFrame(shown));
    shown();
  })`);
  check(back.cards >= 1 && back.meets.length === 0, 'back on the dashboard: no card covers a control',
    `${back.cards} cards; ${back.meets.join('; ')}`);
  await end('back');

  // The chat page with a conversation open: its device list and composer sit at the bottom left.
  await page.send('Emulation.clearDeviceMetricsOverride');
  await page.evaluate(`window.__velmarenShell.invoke('db:devices:upsertBatch', [[{ id: 'dev-chat', name: 'Desk', ip: '192.0.2.9',
    port: 38888, platform: 'linux', type: 'desktop', status: 'offline', boundAt: Date.now(), lastSeen: Date.now() }]])`);
  await page.evaluate('location.hash = "#/"; location.reload(); true').catch(() => {});
  page = await openMain(host);
  await page.waitForExpression(`!!${STORES}`, 'the reloaded page', 20000);
  await page.evaluate('location.hash = "#/chat"; true');
  await page.waitForExpression("!!document.querySelector('.chat-device[data-device-id=\"dev-chat\"]')", 'the chat list', 20000);
  await page.evaluate("document.querySelector('.chat-device[data-device-id=\"dev-chat\"]').click(); true");
  await page.waitForExpression("!!document.querySelector('.chat-panel__composer')", 'the composer', 10000);
  await sleep(500);
  await arrive('chat');
  await sleep(1200);
  const inChat = await page.evaluate(LAYOUT);
  check(inChat.controls >= 2, 'chat: the page marks its device list and its composer', JSON.stringify(inChat));
  check(inChat.meets.length === 0, 'chat: no card covers a control', inChat.meets.join('; '));
  const { data: chatShot } = await page.send('Page.captureScreenshot', { format: 'png' }, 20000);
  fs.writeFileSync(path.join(artifactDir, 'cards_chat.png'), Buffer.from(chatShot, 'base64'));
  await end('chat');
} catch (error) {
  check(false, 'the cards test ran', error.stack || String(error));
} finally {
  await host.stop().catch(() => {});
  lan.destroy();
}
finish();
