// The page commands' windows and clipboard in the real program, on one host of a private LAN:
// a chat popup opened from a button click gets its initial message and a second call posts into
// the same window; the float widget is a frameless 80 × 80 window at its computed place; a text
// written by a page reads back from the X clipboard, and a PNG put there by another program
// comes back as a private file and a data URL.
//
// Usage: node windows.test.mjs <velmaren> <artifact folder>
// Exits 77 (skipped) without root, since it only runs inside network namespaces.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { NetnsLan } from './lib/netns_lan.mjs';
import { DesktopHost } from './lib/desktop_host.mjs';
import { waitFor } from './lib/cdp.mjs';
import { check, failedCount, finish } from './lib/checks.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const [program, artifactDir] = process.argv.slice(2);
if (!program || !artifactDir) {
  console.error('usage: node windows.test.mjs <velmaren> <artifact folder>');
  process.exit(2);
}
fs.mkdirSync(artifactDir, { recursive: true });

const invoke = (channel, args) => `window.__velmarenShell.invoke(${JSON.stringify(channel)}, ${JSON.stringify(args)})`;

const lan = NetnsLan.createOrSkip(1);
const host = new DesktopHost(lan, 1);
let main;
try {
  await host.start();
  main = host.launch(program, [], { name: 'velmaren' });
  await host.waitForDevtools();
  const page = await host.cdp.pageByUrl('velmaren://localhost/index.html', 20000);
  await page.waitForExpression("document.readyState === 'complete' && !!window.__velmarenShell", 'the main document');

  // A chat popup from a real click on a button of the main page.
  await page.evaluate(`(() => {
    const button = document.createElement('button');
    button.id = 'open-popup';
    button.textContent = 'popup';
    button.style.cssText = 'position:fixed;left:10px;top:10px;width:120px;height:40px';
    button.onclick = () => { window.__popupReply = ${invoke('open-chat-popup', [{ deviceId: 'dev-1', deviceName: 'Phone', type: 'mine' }])}; };
    document.body.appendChild(button);
  })()`);
  await page.click('#open-popup');
  const popup = await host.cdp.pageByUrl('velmaren://localhost/chatPopup.html', 20000);
  const first = await popup.waitForExpression('window.__messages && window.__messages.length > 0 && window.__messages',
    'the popup page to receive its initial message', 10000).catch(() => []);
  check(first.length === 1 && first[0].type === 'init-chat-popup' && first[0].deviceId === 'dev-1' &&
    first[0].deviceName === 'Phone', 'a clicked button opens chatPopup.html, whose page receives init-chat-popup',
    JSON.stringify(first));
  const reply = await page.evaluate('window.__popupReply');
  check(reply && reply.success === true, 'open-chat-popup answers success', JSON.stringify(reply));
  await page.evaluate(invoke('open-chat-popup', [{ deviceId: 'dev-1', deviceName: 'Phone 2' }]));
  const second = await popup.waitForExpression('window.__messages.length > 1 && window.__messages',
    'the second message in the same window', 10000).catch(() => []);
  check(second.length === 2 && second[1].deviceName === 'Phone 2' && second[1].type === 'init-chat-popup',
    'a second call posts into the same window', JSON.stringify(second));
  const popups = (await host.cdp.targets()).filter((t) => t.type === 'page' && t.url.includes('chatPopup.html'));
  check(popups.length === 1, 'one popup window for one device', String(popups.length));
  popup.close();

  // The float widget: 80 × 80 near the top right of the 1280 × 1024 screen, without a frame.
  const before = new Set(host.windowGeometries(main.child.pid).map((w) => w.id));
  const opened = await page.evaluate(invoke('open-float-widget', [{ theme: 'dark' }]));
  check(opened && opened.success === true, 'open-float-widget answers success', JSON.stringify(opened));
  const widget = await waitFor(() => host.windowGeometries(main.child.pid).find((w) => !before.has(w.id) &&
    w.width === 80 && w.height === 80), 'the 80 × 80 widget window', 15000, 200).catch(() => null);
  check(widget && widget.x === 1280 - 80 - 198 && widget.y === 102, 'the widget sits at the computed place',
    JSON.stringify(widget));
  if (widget) {
    const hints = host.run('xprop', ['-id', widget.id, '_MOTIF_WM_HINTS']).stdout || '';
    const fields = (hints.split('=')[1] || '').split(',').map((f) => Number(f.trim()));
    check(fields.length >= 3 && (fields[0] & 2) === 2 && fields[2] === 0, 'the widget asks for no decorations',
      hints.trim());
  }
  check(await page.evaluate(invoke('is-float-widget-open', [])) === true, 'is-float-widget-open answers true');

  // Text written by a page is what another program reads from the clipboard.
  const text = 'velmaren clipboard ✓';
  await page.evaluate(invoke('set-clipboard-content', [text]));
  const read = await waitFor(() => {
    const out = host.run('xclip', ['-o', '-selection', 'clipboard']);
    return out.status === 0 && out.stdout === text ? out.stdout : null;
  }, 'xclip to read the text', 10000, 200).catch(() => null);
  check(read === text, 'set-clipboard-content reads back with xclip -o', String(read));
  check(await page.evaluate(invoke('get-clipboard-content', [])) === text, 'get-clipboard-content reads it too');

  // A PNG that another program owns on the clipboard becomes a private file and a data URL.
  const png = path.join(HERE, 'fixtures/blue_8x8.png');
  host.run('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-i', png]);
  const files = await waitFor(async () => {
    const answer = await page.evaluate(invoke('get-clipboard-files', []));
    return answer && answer.success ? answer : null;
  }, 'get-clipboard-files to see the image', 10000, 300).catch(() => null);
  const saved = files && files.filePaths && files.filePaths[0];
  const mode = saved && fs.existsSync(saved) ? fs.statSync(saved).mode & 0o777 : -1;
  check(mode === 0o600 && /velmaren-clipboard-\d+\.png$/.test(saved), 'get-clipboard-files answers a 0600 PNG file',
    `${saved} mode ${mode.toString(8)}`);
  const prefix = 'data:image/png;base64,';
  check(files && typeof files.imagePreview === 'string' && files.imagePreview.startsWith(prefix) && saved &&
    Buffer.from(files.imagePreview.slice(prefix.length), 'base64').equals(fs.readFileSync(saved)),
    'the data URL holds the same PNG bytes as the file');
  if (saved) fs.rmSync(saved, { force: true });
  page.close();
} catch (error) {
  check(false, `the run went through: ${error.message}`);
} finally {
  if (main && failedCount()) fs.writeFileSync(path.join(artifactDir, 'velmaren-windows.log'), main.output());
  await host.stop();
  lan.destroy();
}
finish();
