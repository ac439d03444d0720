// The desktop integration of announcements and icons, on two hosts of a private LAN, B bound to
// A, A with its own session bus, a recording notification service and Debian's openbox: A's
// window carries the program's icon (_NET_WM_ICON), a message from B while A's main window is
// hidden raises exactly one banner with the "default" action, and invoking that action shows
// "main" with B's conversation open. Screenshots go to the artifact folder.
//
// Usage: node notifications.test.mjs <velmaren-test-build> <artifact folder>
// Exits 77 (skipped) without root, since it only runs inside network namespaces.
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { NetnsLan } from './lib/netns_lan.mjs';
import { DesktopHost, Launch } from './lib/desktop_host.mjs';
import { waitFor, withTimeout } from './lib/cdp.mjs';
import { shotKeeper } from './lib/shots.mjs';
import { check, failedCount, finish } from './lib/checks.mjs';
import { openMain } from './lib/main_page.mjs';
import { BOUND_CACHE_KEY, bindHosts, clickSteady } from './lib/pairing.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const [program, artifactDir] = process.argv.slice(2);
if (!program || !artifactDir) {
  console.error('usage: node notifications.test.mjs <velmaren-test-build> <artifact folder>');
  process.exit(2);
}
const shots = path.join(artifactDir, 'notifications');
fs.mkdirSync(shots, { recursive: true });
const q = (value) => JSON.stringify(value);

const keepShot = shotKeeper(shots);

// The recording notification service on a host's bus, with its command channel.
class NotificationService {
  constructor(host, address) {
    this.child = host.lan.spawnIn(host.index, '/usr/bin/python3', [path.join(HERE, 'lib/notification_service.py'), address],
      { stdio: ['pipe', 'pipe', 'pipe'] });
    host.children.push(this.child);
    this.launch = new Launch(this.child, 'notification-service');
    this.banners = [];
    this.lines = [];
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      this.lines.push(line);
      if (line.startsWith('notify ')) this.banners.push(JSON.parse(line.slice('notify '.length)));
    });
  }

  ready() { return waitFor(() => this.lines.includes('ready'), 'the notification service', 10000); }

  async invoke(id, action) {
    this.child.stdin.write(`invoke ${id} ${action}\n`);
    return waitFor(() => this.lines.includes(`invoked ${id}`), `the action ${action} of banner ${id}`, 10000);
  }
}

async function startBus(host, socketPath) {
  const child = host.lan.spawnIn(host.index, 'dbus-daemon', ['--session', `--address=unix:path=${socketPath}`,
    '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  host.children.push(child);
  await withTimeout(new Promise((resolve) => child.stdout.once('data', resolve)), `the bus at ${socketPath}`);
  return `unix:path=${socketPath}`;
}

const lan = NetnsLan.createOrSkip(2);
const a = new DesktopHost(lan, 1);
const b = new DesktopHost(lan, 2);
let mainA = null;
let service = null;
try {
  await a.start();
  await b.start();
  const openbox = lan.spawnIn(1, 'openbox', [], { env: a.env(), stdio: ['ignore', 'ignore', 'ignore'] });
  a.children.push(openbox);
  const bus = await startBus(a, path.join(a.root, 'session-bus'));
  service = new NotificationService(a, bus);
  await service.ready();

  mainA = a.launch(program, [], { name: 'velmaren-a', env: { DBUS_SESSION_BUS_ADDRESS: bus } });
  b.launch(program, [], { name: 'velmaren-b' });
  const pageA = await openMain(a);
  const pageB = await openMain(b);

  // The main thread keeps the program's name (it is the process's name in ps and top), cut to
  // the kernel's 15 bytes.
  const comm = fs.readFileSync(`/proc/${mainA.child.pid}/comm`, 'utf8').trim();
  check(comm === path.basename(program).slice(0, 15), 'the main thread keeps the program\'s name', comm);

  // The window's icon: the 32 x 32 default among the sizes the program carries.
  const windowId = await waitFor(() => a.visibleWindows(mainA.child.pid).pop() || null, 'A\'s main window', 20000, 200);
  const icon = a.run('xprop', ['-id', windowId, '_NET_WM_ICON']).stdout || '';
  const sizes = [...icon.matchAll(/Icon \((\d+ x \d+)\)/g)].map((m) => m[1]);
  check(/_NET_WM_ICON\(CARDINAL\)/.test(icon) && sizes.includes('32 x 32'),
    '_NET_WM_ICON of "main" is set, with the 32 x 32 image', sizes.join(', '));

  await bindHosts(a, b, { pageA, pageB });
  const ipA = NetnsLan.address(1);
  const ipB = NetnsLan.address(2);
  const idOfB = await pageA.waitForExpression(`(() => {
    const d = JSON.parse(localStorage.getItem(${q(BOUND_CACHE_KEY)}) || '[]').find((x) => x && x.ip === ${q(ipB)});
    return d ? d.id : null;
  })()`, 'B on A', 20000);
  const idOfA = await pageB.waitForExpression(`(() => {
    const d = JSON.parse(localStorage.getItem(${q(BOUND_CACHE_KEY)}) || '[]').find((x) => x && x.ip === ${q(ipA)});
    return d ? d.id : null;
  })()`, 'A on B', 20000);

  // A's main window is closed from its page: hidden, the program lives on.
  await pageA.evaluate("window.electron.ipcRenderer.send('window-close')");
  const hidden = await waitFor(() => a.visibleWindows(mainA.child.pid).length === 0 || null, 'A\'s main window hidden', 10000, 200)
    .catch(() => false);
  check(hidden === true && mainA.child.exitCode === null, 'A\'s main window is hidden and the program lives on');
  const before = service.banners.length;

  // B writes to A.
  await clickSteady(pageB, '.nav-rail__link[data-path="/chat"]', 'B\'s rail chat entry');
  await clickSteady(pageB, `.chat-device[data-device-id=${q(idOfA)}]`, 'B\'s conversation with A');
  await pageB.waitForExpression("!!document.querySelector('.chat-panel') && document.querySelector('.chat-panel__status').dataset.status === 'online'",
    'A online on B', 60000);
  await clickSteady(pageB, '[data-field="composer"]', 'B\'s composer');
  await pageB.send('Input.insertText', { text: 'ahoy from B' });
  await clickSteady(pageB, '[data-action="send"]', 'B\'s send button');

  await waitFor(() => service.banners.length > before || null, 'a banner on A', 30000, 200).catch(() => null);
  // A later round trip through A's GUI thread: a second banner for that one message would be out.
  await new Promise((resolve) => setTimeout(resolve, 1500));
  await pageA.evaluate('1');
  const banners = service.banners.slice(before);
  check(banners.length === 1, 'one message from B raises exactly one banner', JSON.stringify(banners));
  const banner = banners[0] || { actions: [] };
  check(banner.body === 'ahoy from B' && banner.actions[0] === 'default',
    'the banner shows the message and carries the "default" action', JSON.stringify(banner));
  check(banner.hints && banner.hints['desktop-entry'] === 'app.velmaren.pc' && banner.icon === 'app.velmaren.pc',
    'the banner names the program\'s desktop entry and icon', JSON.stringify(banner));

  // The user clicks the banner.
  if (banner.id) await service.invoke(banner.id, 'default');
  const shown = await waitFor(() => a.visibleWindows(mainA.child.pid).length > 0 || null, '"main" shown again', 15000, 200)
    .catch(() => false);
  check(shown === true, 'invoking the action shows "main"');
  // The conversation open in "main" is B's: its panel holds B's message, and B's entry is the
  // selected one of the list.
  const opened = await pageA.waitForExpression(`(() => {
    const panel = document.querySelector('.chat-panel');
    if (!location.hash.startsWith('#/chat') || !panel || !panel.textContent.includes('ahoy from B')) return null;
    const selected = [...document.querySelectorAll('.chat-device')].filter((d) => /active|selected|current/.test(d.className) ||
      d.getAttribute('aria-current') || d.getAttribute('aria-selected') === 'true');
    return selected.map((d) => d.dataset.deviceId).join(',') || 'none';
  })()`, 'B\'s conversation on A', 15000).catch(() => '');
  check(opened === idOfB, 'and opens B\'s conversation in "main"', opened);
  await keepShot(pageA, 'a-conversation-from-banner');
  const focused = a.run('xdotool', ['getactivewindow']).stdout.trim();
  check(a.visibleWindows(mainA.child.pid).includes(focused), '"main" has the focus', focused);
} catch (error) {
  check(false, 'the notification run completes', error && error.stack ? error.stack : String(error));
} finally {
  if (failedCount()) {
    if (mainA) fs.writeFileSync(path.join(artifactDir, 'notifications-a.log'), mainA.output());
    if (service) fs.writeFileSync(path.join(artifactDir, 'notifications-service.log'), service.lines.join('\n'));
  }
  await a.stop();
  await b.stop();
  lan.destroy();
}
finish();
