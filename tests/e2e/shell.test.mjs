// The desktop program end to end, one launch on one host of a private LAN: the main window's
// page in the program's own web engine, its local-file URLs, the single running instance, the
// window manager's close, the launcher's "--open" with no files, the file managers' send action,
// the process's and its threads' names, SIGTERM, and the desktop entries.
//
// Usage: node shell.test.mjs <velmaren> <artifact folder> [--send-action=<nemo action>] <desktop entry>...
// Exits 77 (skipped) without root, since it only runs inside network namespaces.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawnSync } from 'node:child_process';
import { NetnsLan } from './lib/netns_lan.mjs';
import { DesktopHost } from './lib/desktop_host.mjs';
import { colourCount, decodePng, pngSize } from './lib/png.mjs';
import { waitFor, withTimeout } from './lib/cdp.mjs';
import { check, failedCount, finish } from './lib/checks.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const [program, artifactDir, ...rest] = process.argv.slice(2);
const sendAction = (rest.find((arg) => arg.startsWith('--send-action=')) || '').slice('--send-action='.length);
const desktopEntries = rest.filter((arg) => !arg.startsWith('--send-action='));
if (!program || !artifactDir) {
  console.error('usage: node shell.test.mjs <velmaren> <artifact folder> <desktop entry>...');
  process.exit(2);
}
fs.mkdirSync(artifactDir, { recursive: true });

// The URL path under which the program serves a local file: every byte but ASCII letters and
// digits percent-encoded, "/" included.
function localFileUrlPath(absolutePath) {
  let out = '/__local/';
  for (const byte of Buffer.from(absolutePath, 'utf8')) {
    const c = String.fromCharCode(byte);
    out += /[A-Za-z0-9]/.test(c) ? c : `%${byte.toString(16).toUpperCase().padStart(2, '0')}`;
  }
  return out;
}

const lan = NetnsLan.createOrSkip(1);
const host = new DesktopHost(lan, 1);
let main;
try {
  await host.start();

  // Media under a folder name that needs encoding.
  const media = path.join(host.home, 'My media', '图片');
  fs.mkdirSync(media, { recursive: true });
  const png = path.join(media, 'blue 8x8.png');
  const clip = path.join(media, 'clip #1.webm');
  fs.copyFileSync(path.join(HERE, 'fixtures/blue_8x8.png'), png);
  fs.copyFileSync(path.join(HERE, 'fixtures/clip_3s.webm'), clip);

  // In the system language zh-CN, the pages' own.
  main = host.launch(program, [], { name: 'velmaren', env: { LANG: 'zh_CN.UTF-8' } });
  await host.waitForDevtools();
  const page = await host.cdp.pageByUrl('velmaren://localhost/', 20000);
  const pages = (await host.cdp.targets()).filter((t) => t.type === 'page');
  check(pages.length === 1, 'one launch makes one page target', JSON.stringify(pages.map((t) => t.url)));
  check(page.target.url === 'velmaren://localhost/index.html', 'the main window shows our /index.html', page.target.url);
  await page.waitForExpression("document.readyState === 'complete' && !!document.querySelector('.nav-rail__link[data-path=\"/devices\"]')",
    'the main document loaded');

  // A second launch from another folder hands its files over, shows the main window and leaves
  // at once; the main page offers the files in its external-share dialog.
  const elsewhere = path.join(host.root, 'elsewhere');
  fs.mkdirSync(elsewhere);
  fs.writeFileSync(path.join(elsewhere, 'a.txt'), 'a');
  fs.writeFileSync(path.join(elsewhere, 'b.txt'), 'b');
  const second = host.launch(program, ['a.txt', 'b.txt'], { cwd: elsewhere, name: 'second' });
  const secondExit = await withTimeout(second.exited, 'the second launch to exit', 15000);
  check(secondExit.code === 0, 'a second launch exits 0', JSON.stringify(secondExit));
  const handed = await main.waitForLine(/New instance launched with args: /, 10000).catch(() => '');
  check(handed.includes('"a.txt", "b.txt"') && handed.includes(elsewhere), 'the first program logs the new launch', handed);
  const offered = await page.waitForExpression(
    "document.querySelector('.external-share .external-share__count')?.textContent.trim()", 'the external-share dialog',
    15000).catch(() => '');
  check(offered === '2 个文件', 'the external-share dialog offers "2 个文件"', offered);
  await page.click('.external-share [data-action="cancel"]');
  await page.waitForExpression("!document.querySelector('.external-share .external-share__count')",
    'the dialog closed', 10000).catch(() => {});

  const sockets = [];
  const walk = (folder) => {
    for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
      const full = path.join(folder, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isSocket()) sockets.push(full);
    }
  };
  walk(host.runtime);
  const modes = sockets.map((s) => (fs.statSync(s).mode & 0o7777).toString(8));
  check(sockets.length === 1 && modes[0] === '700', 'the instance socket is srwx------', `${sockets} ${modes}`);

  // The process keeps the program's name; the core's long-lived threads carry names of their
  // own, and none is called "main".
  const comm = host.run('ps', ['-o', 'comm=', '-p', String(main.child.pid)]).stdout.trim();
  check(comm === 'velmaren', 'ps shows the process as "velmaren"', comm);
  const threads = await waitFor(() => {
    const names = host.run('ps', ['-L', '-o', 'comm=', '-p', String(main.child.pid)]).stdout.split('\n').map((n) => n.trim());
    return ['vm-listener', 'vm-discovery', 'vm-scan', 'vm-heartbeat', 'vm-netmonitor', 'vm-clipboard', 'vm-page']
      .every((name) => names.includes(name)) ? names : null;
  }, 'the named threads', 15000, 300).catch(() => host.run('ps', ['-L', '-o', 'comm=', '-p', String(main.child.pid)]).stdout.split('\n'));
  const ours = ['vm-listener', 'vm-discovery', 'vm-scan', 'vm-heartbeat', 'vm-netmonitor', 'vm-clipboard', 'vm-page'];
  check(ours.every((name) => threads.includes(name)) && !threads.includes('main'),
    'ps -L lists the core\'s named threads and no "main"', JSON.stringify([...new Set(threads)]));
  const pgrep = host.run('pgrep', ['-x', 'velmaren']).stdout.trim().split('\n');
  check(pgrep.includes(String(main.child.pid)), 'pgrep -x velmaren finds the program', JSON.stringify(pgrep));

  // The window is shown now: its page must draw.
  await page.waitForExpression("document.visibilityState === 'visible'", 'the main window shown', 15000);
  const shot = await waitFor(async () => {
    const image = await page.screenshot();
    return colourCount(image) > 2 ? image : null;
  }, 'a screenshot that is not blank', 15000, 300).catch(() => null);
  if (shot) fs.writeFileSync(path.join(artifactDir, 'main-window.png'), shot);
  const size = shot ? pngSize(shot) : {};
  check(shot !== null, 'the main window is not blank', shot ? `${colourCount(shot)} colours` : 'blank');
  check(size.width === 900 && size.height === 670, 'the page is 900 × 670', JSON.stringify(size));

  // A click on the rail's devices entry routes the window there. The closing dialog's overlay
  // may still take the first click on a slow machine: clicking again does no harm.
  const routed = await waitFor(async () => {
    await page.click('.nav-rail__link[data-path="/devices"]');
    return page.waitForExpression("location.hash.startsWith('#/devices') && location.hash", 'the devices route', 3000)
      .catch(() => null);
  }, 'the devices route after a click', 20000, 500).catch(() => '');
  check(routed !== '', 'a click on the rail opens the devices page', routed);

  const pixel = await page.evaluate(`new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => {
      const canvas = document.createElement('canvas');
      canvas.width = image.width;
      canvas.height = image.height;
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      try {
        resolve({ width: image.width, rgba: Array.from(context.getImageData(4, 4, 1, 1).data) });
      } catch (error) {
        resolve({ error: String(error) });
      }
    };
    image.onerror = () => resolve({ error: 'the image did not load' });
    image.src = ${JSON.stringify(localFileUrlPath(png))};
  })`);
  const { channels, pixels } = decodePng(fs.readFileSync(png));
  const expected = [...pixels.subarray((4 * 8 + 4) * channels, (4 * 8 + 4) * channels + 3), 255];
  check(pixel.width === 8 && JSON.stringify(pixel.rgba) === JSON.stringify(expected),
    'a local PNG drawn into a canvas reads back', `${JSON.stringify(pixel)} expected ${expected}`);

  const seek = await page.evaluate(`new Promise((resolve) => {
    const video = document.createElement('video');
    video.muted = true;
    video.preload = 'auto';
    video.onerror = () => resolve({ error: 'media error ' + (video.error && video.error.code) });
    video.onloadedmetadata = () => {
      video.onseeked = () => resolve({ duration: video.duration, time: video.currentTime });
      video.currentTime = 2;
    };
    video.src = ${JSON.stringify(localFileUrlPath(clip))};
    document.body.appendChild(video);
  })`, 15000);
  check(Math.abs(seek.duration - 3) < 0.2 && Math.abs(seek.time - 2) < 0.2, 'a local WebM clip seeks',
    JSON.stringify(seek));

  // The window manager's close hides the main window; the program lives on.
  const closed = host.run('/usr/bin/python3', [path.join(HERE, 'lib/close_window.py'), String(main.child.pid)]);
  let report = {};
  try { report = JSON.parse(closed.stdout.trim().split('\n').pop()); } catch { report = { error: closed.stderr }; }
  check(report.supportsDelete === true && report.viewableAfter === false, 'WM_DELETE_WINDOW hides "main"',
    JSON.stringify(report));
  await page.waitForExpression("document.visibilityState === 'hidden'", 'the page hidden', 5000).catch(() => {});
  check(main.child.exitCode === null && main.child.signalCode === null, 'the program lives on after the close');

  // Behind the hidden window a background scan's events all reach the page, in their order, and
  // its progress comes in a few messages instead of one or more per wave of probes. The page
  // hands each event over in a task of its own, so the messages are read off the channel's
  // transport: a signal whose argument is a JSON list of [name, payload] pairs is one message.
  await page.evaluate(`(() => {
    window.__eventMessages = [];
    const transport = qt.webChannelTransport;
    const inner = transport.onmessage;
    transport.onmessage = (message) => {
      try {
        const data = typeof message.data === 'string' ? JSON.parse(message.data) : message.data;
        const events = data && Array.isArray(data.args) && typeof data.args[0] === 'string' ? JSON.parse(data.args[0]) : null;
        if (Array.isArray(events) && events.length > 0 && events.every((e) => Array.isArray(e) && typeof e[0] === 'string')) {
          window.__eventMessages.push(events.map(([name, payload]) => (name === 'scan-progress' ? payload.probed : name)));
        }
      } catch (error) {
        // not a message of events
      }
      return inner(message);
    };
  })()`);
  const scanMessages = await page.waitForExpression(`(() => {
    const messages = window.__eventMessages;
    const start = messages.findIndex((m) => m.includes('scan-start'));
    const end = messages.findIndex((m, i) => i >= start && m.includes('scan-end'));
    return start >= 0 && end >= 0 && messages.slice(start, end + 1);
  })()`, 'a whole background scan behind the hidden window', 45000).catch(() => null);
  const scanEvents = (scanMessages || []).flat();
  const firstStart = scanEvents.indexOf('scan-start');
  const scanSpan = scanEvents.slice(firstStart, scanEvents.lastIndexOf('scan-end') + 1);
  const probed = scanSpan.filter((e) => typeof e === 'number');
  check(scanMessages !== null && probed.length === 253 && new Set(probed).size === 253 &&
    Math.min(...probed) === 1 && Math.max(...probed) === 253 && scanSpan.at(-1) === 'scan-end',
  'a hidden window\'s page gets every progress event of the scan between its start and its end',
  `${probed.length} progress events, ${JSON.stringify(scanSpan.filter((e) => typeof e !== 'number'))}`);
  // A wave of probes ends within milliseconds, waves are a probe time-out apart, and one wave is
  // at most one progress event per probe thread (64): more in one message means waves went together.
  const perMessage = (scanMessages || []).map((m) => m.filter((e) => typeof e === 'number').length).filter((n) => n > 0);
  check(Math.max(0, ...perMessage) > 64, 'the hidden page gets the progress of several waves of probes in one message',
    `progress events per message: ${JSON.stringify(perMessage)}`);
  // The launcher's command while the program runs, "--open" with no files, shows the hidden
  // window and raises it.
  const launcher = host.launch(program, ['--open'], { name: 'launcher' });
  await withTimeout(launcher.exited, 'the launcher\'s launch to exit', 15000);
  const shown = await waitFor(() => host.visibleWindows(main.child.pid).length > 0, 'the main window shown again', 10000, 200)
    .catch(() => false);
  const visible = await page.waitForExpression("document.visibilityState === 'visible'", 'the page visible', 10000)
    .catch(() => false);
  const active = host.run('xdotool', ['getwindowfocus']).stdout.trim();
  const reshown = await page.screenshot().catch(() => null);
  if (reshown) fs.writeFileSync(path.join(artifactDir, 'main-after-open.png'), reshown);
  check(shown === true && visible === true && host.visibleWindows(main.child.pid).includes(active),
    '"velmaren --open" with no files shows and raises the main window', JSON.stringify({ shown, visible, active }));

  // The file managers' send action: its command, with the selected file for %F, hands it over.
  if (sendAction) {
    const exec = (fs.readFileSync(sendAction, 'utf8').match(/^Exec=(.*)$/m) || [])[1] || '';
    const selected = path.join(host.root, 'selected file.txt');
    fs.writeFileSync(selected, 'sent');
    const words = exec.split(' ').flatMap((word) => (word === '%F' ? [selected] : [word]));
    const sending = host.launch(words[0] === 'velmaren' ? program : words[0], words.slice(1), { name: 'send-action' });
    await withTimeout(sending.exited, 'the send action to exit', 15000);
    // One file is offered by its name.
    const offeredOne = await page.waitForExpression(
      "document.querySelector('.external-share button.external-share__name')?.getAttribute('aria-label')", 'the sent file',
      15000).catch(() => '');
    check(exec === 'velmaren --open %F' && offeredOne === 'selected file.txt', 'the send action hands the selected file over',
      JSON.stringify({ exec, offeredOne }));
  }
  page.close();

  const sent = Date.now();
  main.child.kill('SIGTERM');
  const ended = await withTimeout(main.exited, 'the program to end after SIGTERM', 10000);
  check(ended.code === 0 && ended.at - sent <= 2000, 'SIGTERM ends the program with 0 within 2 s',
    `${JSON.stringify(ended)} after ${ended.at - sent} ms`);

  const autostart = path.join(host.home, '.config/autostart');
  const entries = [...desktopEntries,
    ...(fs.existsSync(autostart) ? fs.readdirSync(autostart).map((n) => path.join(autostart, n)) : [])];
  for (const entry of entries) {
    const validate = spawnSync('desktop-file-validate', [entry], { encoding: 'utf8' });
    check(validate.status === 0, `desktop-file-validate passes on ${path.basename(entry)}`,
      `${validate.stdout}${validate.stderr}`);
  }
  check(desktopEntries.length > 0, 'the build made a desktop entry');
} catch (error) {
  check(false, `the run went through: ${error.message}`);
} finally {
  if (main && failedCount()) fs.writeFileSync(path.join(artifactDir, 'velmaren.log'), main.output());
  await host.stop();
  lan.destroy();
}
finish();
