// Every text a person sees in English, on two hosts of a private LAN (B bound to A): each route of
// the main window with its tabs, the dashboard's drawers and dialogs, the pairing dialogs on both
// sides, the firewall help after a probe nothing answers, and every secondary window. A visible
// text, a placeholder, a title, an aria-label, an alt text, a document title or a native window
// title with Chinese characters or Chinese punctuation fails the walk, unless the short list
// below allows it with its reason. The same walk is then shown in Traditional Chinese, with
// screenshots of both kept as artifacts.
//
// Usage: node texts.test.mjs <velmaren-test-build> <artifact folder>
// Exits 77 (skipped) without root, since it only runs inside network namespaces.
import fs from 'node:fs';
import path from 'node:path';
import { NetnsLan } from './lib/netns_lan.mjs';
import { DesktopHost } from './lib/desktop_host.mjs';
import { waitFor } from './lib/cdp.mjs';
import { check, failedCount, finish } from './lib/checks.mjs';
import { openMain } from './lib/main_page.mjs';
import { boundDevicesOf, clickSteady, openDevicesPage, probeInDialog, steadyBox } from './lib/pairing.mjs';
import { colourCount } from './lib/png.mjs';

const [program, artifactDir] = process.argv.slice(2);
if (!program || !artifactDir) {
  console.error('usage: node texts.test.mjs <velmaren-test-build> <artifact folder>');
  process.exit(2);
}
fs.mkdirSync(artifactDir, { recursive: true });

// Ideographs, CJK punctuation (「」、。) and full-width forms (，：！).
const CHINESE = /[\u3000-\u303f\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\uff00-\uffef]/;

// The Chinese an English page may show, each with its reason.
const ALLOWED = [
  { match: (t) => t === '简体中文' || t === '繁體中文',
    why: 'the language choices are named in their own language and never translated' },
  { match: (t) => /^\d+ (秒|分钟)$/.test(t),
    why: 'the discovery interval is shown as seconds or minutes without translation' },
];
const allowedSeen = new Set();
const allowed = (text) => {
  const yes = ALLOWED.some((a) => a.match(text));
  if (yes) allowedSeen.add(text);
  return yes;
};

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const invoke = (channel, ...args) => `window.__velmarenShell.invoke(${JSON.stringify(channel)}, ${JSON.stringify(args)})`;

// What the page shows: the text of every visible element, and the placeholder, title,
// aria-label and alt of every visible element, with a short path to where it stands.
const SHOWN = `(() => {
  const shown = [];
  const visible = (element) => {
    const r = element.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0) return false;
    const style = getComputedStyle(element);
    return style.visibility !== 'hidden' && style.display !== 'none';
  };
  const where = (element) => {
    const parts = [];
    for (let e = element; e && e !== document.body && parts.length < 3; e = e.parentElement) {
      parts.unshift(e.tagName.toLowerCase() + (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\\s+/)[0] : ''));
    }
    return parts.join(' > ');
  };
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.nodeValue.trim();
    if (text && node.parentElement && visible(node.parentElement)) shown.push(['text', text, where(node.parentElement)]);
  }
  for (const element of document.querySelectorAll('[placeholder], [title], [aria-label], [alt]')) {
    if (!visible(element)) continue;
    for (const name of ['placeholder', 'title', 'aria-label', 'alt']) {
      const value = (element.getAttribute(name) || '').trim();
      if (value) shown.push([name, value, where(element)]);
    }
  }
  shown.push(['document title', document.title, 'document']);
  return shown;
})()`;

let english = true;

// One check per place: nothing Chinese outside the allowed list (in English).
async function walkTexts(page, what) {
  const shown = await page.evaluate(SHOWN).catch((error) => [['failure', error.message, what]]);
  if (!english) return shown;
  const chinese = shown.filter(([, text]) => CHINESE.test(text) && !allowed(text));
  check(chinese.length === 0, `${what}: no Chinese text in English`,
    chinese.slice(0, 12).map(([kind, text, at]) => `${kind} "${text}" at ${at}`).join(' | '));
  return shown;
}

async function keepShot(page, name) {
  const shot = await waitFor(async () => {
    const image = await page.screenshot();
    return colourCount(image) > 2 ? image : null;
  }, `a drawn ${name}`, 10000, 300).catch(() => null);
  if (shot) fs.writeFileSync(path.join(artifactDir, `${english ? 'en' : 'zh-TW'}-${name}.png`), shot);
}

// The native titles of the program's visible windows (what the window manager shows).
function windowTitles(host, pid) {
  return host.visibleWindows(pid).map((id) => {
    const line = host.run('xprop', ['-id', id, '_NET_WM_NAME']).stdout || '';
    const match = line.match(/= "(.*)"\s*$/);
    if (!match) return '';
    // xprop may write the bytes of a name outside its locale as octal escapes.
    const bytes = [];
    for (let i = 0; i < match[1].length; i += 1) {
      const octal = match[1].slice(i).match(/^\\([0-7]{3})/);
      if (octal) {
        bytes.push(parseInt(octal[1], 8));
        i += 3;
      } else {
        bytes.push(...Buffer.from(match[1][i] === '\\' ? match[1][++i] : match[1][i], 'utf8'));
      }
    }
    return Buffer.from(bytes).toString('utf8');
  });
}

async function setLanguage(page, language) {
  await page.evaluate(`(() => {
    const record = JSON.parse(localStorage.getItem('app-settings') || '{}');
    record.language = ${JSON.stringify(language)};
    localStorage.setItem('app-settings', JSON.stringify(record));
    window.electron.ipcRenderer.send('app-language-updated', ${JSON.stringify(language)});
  })()`);
}

const overlaysClosed = "[...document.querySelectorAll('.el-overlay')].every((o) => getComputedStyle(o).display === 'none')";

async function closeOverlays(page) {
  for (let i = 0; i < 3; i += 1) {
    if (await page.evaluate(overlaysClosed)) return;
    await page.send('Input.dispatchKeyEvent', { type: 'keyDown', key: 'Escape', code: 'Escape', windowsVirtualKeyCode: 27 });
    await page.send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'Escape', code: 'Escape', windowsVirtualKeyCode: 27 });
    await pause(600);
  }
  await page.waitForExpression(overlaysClosed, 'the overlays closed', 10000).catch(() => {});
}

async function openRoute(page, route) {
  await clickSteady(page, `.nav-rail__link[data-path="${route}"]`, `the rail's ${route}`);
  await page.waitForExpression(`location.hash.split('?')[0] === '#${route}'`, `the route ${route}`, 15000);
  await pause(800);
}

// The main window's routes, tabs and overlays in the current language.
async function walkMain(page, peer) {
  await openRoute(page, '/');
  await walkTexts(page, 'the dashboard');
  await keepShot(page, 'dashboard');
  for (const action of ['share-file', 'open-favorites', 'face-to-face', 'qr-scan']) {
    await clickSteady(page, `[data-test="action-${action}"]`, `the ${action} button`);
    await pause(1200);
    await walkTexts(page, `the dashboard's ${action}`);
    await keepShot(page, `dashboard-${action}`);
    await closeOverlays(page);
  }

  await openRoute(page, '/devices');
  for (const tab of ['bound', 'discovered']) {
    await clickSteady(page, `.devices-view__tab[data-tab="${tab}"]`, `the ${tab} tab`);
    await pause(600);
    await walkTexts(page, `the devices page, ${tab}`);
    await keepShot(page, `devices-${tab}`);
  }

  await openRoute(page, '/chat');
  await walkTexts(page, 'the chat page');
  const entry = `[data-device-id=${JSON.stringify(peer.id)}]`;
  if (await page.evaluate(`!!document.querySelector(${JSON.stringify(entry)})`)) {
    await clickSteady(page, entry, 'the peer in the chat list');
    await pause(800);
    await walkTexts(page, 'the conversation with the peer');
  }
  await keepShot(page, 'chat');

  await openRoute(page, '/history');
  await walkTexts(page, 'the history page');
  await keepShot(page, 'history');

  // The settings are reached through the rail's menu, whose items are walked on the way.
  await clickSteady(page, '.nav-rail [data-action="menu"]', 'the rail\'s menu');
  await steadyBox(page, '.nav-rail__menu [data-action="settings"]', 'the menu\'s settings item');
  await walkTexts(page, 'the rail\'s menu');
  await clickSteady(page, '.nav-rail__menu [data-action="settings"]', 'the menu\'s settings item');
  await page.waitForExpression("location.hash.split('?')[0] === '#/settings'", 'the settings page', 15000);
  await pause(800);
  for (const tab of ['general', 'network', 'files', 'notification', 'security', 'clipboard', 'about']) {
    await clickSteady(page, `.settings-tabs__tab[data-tab="${tab}"]`, `the ${tab} settings`);
    await pause(600);
    await walkTexts(page, `the settings, ${tab}`);
    await keepShot(page, `settings-${tab}`);
  }
  await openRoute(page, '/');
}

// The secondary windows, each opened as its page does, walked and closed again.
async function walkWindows(host, page, pid, peer) {
  const windows = [
    ['about', invoke('show-about-dialog', { theme: 'light' })],
    ['chatPopup', invoke('open-chat-popup', { deviceId: peer.id, deviceName: peer.name })],
    ['chatSearch', invoke('open-chat-search', { deviceId: peer.id, deviceName: peer.name, messages: [] })],
    ['deviceDetails', invoke('open-device-details', { theme: 'light', device: peer })],
    ['floatWidget', invoke('open-float-widget', { theme: 'light' })],
    ['imagePreview', invoke('open-image-preview', { images: [], initialIndex: 0 })],
    ['markdownEditor', invoke('open-markdown-editor', { id: 'default', content: '# Notes', theme: 'light' })],
  ];
  for (const [name, opening] of windows) {
    await page.evaluate(opening).catch(() => {});
    const target = await host.cdp.pageByUrl(`velmaren://localhost/${name}.html`, 15000).catch(() => null);
    check(target !== null, `${name} opens`);
    if (!target) continue;
    await target.waitForExpression("document.readyState === 'complete' && !!document.querySelector('#app > *')", `${name} drawn`, 15000)
      .catch(() => {});
    await pause(1500);
    await walkTexts(target, `the ${name} window`);
    if (name !== 'floatWidget') await keepShot(target, name);
    target.close();
  }
  if (english) {
    const titles = windowTitles(host, pid);
    const chinese = titles.filter((title) => CHINESE.test(title));
    check(titles.length > 1 && chinese.length === 0, 'no native window title is Chinese in English', JSON.stringify(titles));
  }
}

const lan = NetnsLan.createOrSkip(2);
const a = new DesktopHost(lan, 1);
const b = new DesktopHost(lan, 2);
const launches = [];
try {
  await Promise.all([a.start(), b.start()]);
  launches.push(a.launch(program, [], { name: 'velmaren-a', env: { LANG: 'en_US.UTF-8' } }));
  launches.push(b.launch(program, [], { name: 'velmaren-b', env: { LANG: 'en_US.UTF-8' } }));
  const [pageA, pageB] = await Promise.all([openMain(a), openMain(b)]);
  for (const page of [pageA, pageB]) {
    await page.waitForExpression("document.visibilityState === 'visible' && !!document.querySelector('.nav-rail')",
      'the main window shown', 20000);
    await page.waitForExpression("!!localStorage.getItem('app-settings')", 'the first-run record', 15000);
    await setLanguage(page, 'en');
    await page.waitForExpression(
      "document.querySelector('.nav-rail__link[data-path=\"/\"]').getAttribute('aria-label') === 'Dashboard'",
      'the main window in English', 10000);
  }

  // A asks B by its address; both sides' pairing dialogs are walked on the way.
  await openDevicesPage(pageA);
  await clickSteady(pageA, '[data-action="bind-ip"]', 'the bind-by-IP button');
  const probed = await probeInDialog(pageA, NetnsLan.address(2));
  check(!!probed.found, 'A finds B by its address', JSON.stringify(probed));
  await walkTexts(pageA, 'the bind-by-IP dialog with B found');
  await keepShot(pageA, 'bind-by-ip');
  await clickSteady(pageA, '.bind-ip__primary', 'the send-request button');
  await steadyBox(pageB, '.pair-request__accept', 'B\'s pairing dialog', 30000);
  await walkTexts(pageB, 'the pairing request on B');
  await keepShot(pageB, 'pair-request');
  await clickSteady(pageB, '.pair-request__accept', 'B\'s accept button');
  const peer = await waitFor(async () => (await boundDevicesOf(pageA)).find((d) => d.ip === NetnsLan.address(2)),
    'B bound on A', 60000, 500);
  await pageA.waitForExpression(overlaysClosed, 'A\'s dialog closed', 10000).catch(() => {});
  await walkTexts(pageA, 'the devices page right after pairing');

  // A probe of an address nothing answers: the failure and the firewall help with its action.
  await clickSteady(pageA, '[data-action="bind-ip"]', 'the bind-by-IP button');
  await probeInDialog(pageA, '192.0.2.200', 20000).catch(() => ({}));
  await walkTexts(pageA, 'the failed probe');
  const help = await pageA.waitForExpression("(() => { const d = document.querySelector('.firewall-help'); return !!d && d.getBoundingClientRect().width > 0; })()",
    'the firewall help', 15000).catch(() => false);
  check(help === true, 'the failed probe offers the firewall help');
  await pause(800);
  await walkTexts(pageA, 'the firewall help');
  await keepShot(pageA, 'firewall-help');
  await closeOverlays(pageA);

  await walkMain(pageA, peer);
  await walkWindows(a, pageA, launches[0].child.pid, peer);
  console.log(`# allowed: ${ALLOWED.map((x) => x.why).join('; ')}; seen: ${[...allowedSeen].join(', ') || 'none'}`);

  // The same places in Traditional Chinese, for the eye (screenshots only).
  english = false;
  await setLanguage(pageA, 'zh-TW');
  await pageA.waitForExpression(
    "document.querySelector('.nav-rail__link[data-path=\"/\"]').getAttribute('aria-label') !== 'Dashboard'",
    'the main window in Traditional Chinese', 10000).catch(() => {});
  await walkMain(pageA, peer);
  await walkWindows(a, pageA, launches[0].child.pid, peer);
  pageA.close();
  pageB.close();
} catch (error) {
  check(false, `the run went through: ${error.message}`);
} finally {
  if (failedCount()) {
    launches.forEach((l, i) => fs.writeFileSync(path.join(artifactDir, `texts-velmaren-${i ? 'b' : 'a'}.log`), l.output()));
  }
  await Promise.all([a.stop(), b.stop()]);
  lan.destroy();
}
finish();
