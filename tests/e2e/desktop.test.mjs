// The desktop integration end to end, on one host of a private LAN with private D-Bus buses: the
// tray icon and its exported menu, the tray's items, the clipboard watcher through the real X
// clipboard, dragging a file out onto another application, "Open with", and keep-awake through
// a login manager on the system bus.
//
// Usage: node desktop.test.mjs <velmaren-test-build> <xdnd-tool> <artifact folder>
// Exits 77 (skipped) without root, since it only runs inside network namespaces.
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { NetnsLan } from './lib/netns_lan.mjs';
import { DesktopHost, Launch } from './lib/desktop_host.mjs';
import { waitFor, withTimeout } from './lib/cdp.mjs';
import { check, failedCount, finish } from './lib/checks.mjs';
import { eventsNamed, openMain, settled } from './lib/main_page.mjs';
import { startBus } from './lib/session_bus.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const [program, xdndTool, artifactDir] = process.argv.slice(2);
if (!program || !xdndTool || !artifactDir) {
  console.error('usage: node desktop.test.mjs <velmaren-test-build> <xdnd-tool> <artifact folder>');
  process.exit(2);
}
fs.mkdirSync(artifactDir, { recursive: true });

// The desktop's bus services (tray host, login manager) with a line-oriented command channel.
class DesktopBus {
  constructor(host, sessionAddress, systemAddress) {
    // Debian's python3, which has the GObject bindings (python3-gi).
    this.child = host.lan.spawnIn(host.index, '/usr/bin/python3', [path.join(HERE, 'lib/desktop_bus.py'), sessionAddress,
      systemAddress], { stdio: ['pipe', 'pipe', 'pipe'] });
    host.children.push(this.child);
    this.launch = new Launch(this.child, 'desktop-bus');
    this.answers = [];
    this.waiting = null;
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      if (/^(layout|clicked|activated|error) /.test(line) || line === 'activated') {
        if (this.waiting) { this.waiting(line); this.waiting = null; }
      }
    });
  }

  ask(command) {
    const answer = new Promise((resolve) => { this.waiting = resolve; });
    this.child.stdin.write(`${command}\n`);
    return withTimeout(answer, `the bus answer to ${command}`, 10000);
  }

  async layout() {
    const line = await this.ask('layout');
    if (!line.startsWith('layout ')) throw new Error(line);
    return JSON.parse(line.slice('layout '.length));
  }
}

// Writes settings and devices into the program's live database (WAL lets both write).
function putInDatabase(host, database, settings, devices = []) {
  const script = `
import sqlite3, sys, json, time
db = sqlite3.connect(sys.argv[1], timeout=10)
now = int(time.time() * 1000)
for key, value in json.loads(sys.argv[2]).items():
    db.execute("INSERT INTO settings (id, key, value, created_at, updated_at) VALUES (?, ?, ?, ?, ?) "
               "ON CONFLICT(key) DO UPDATE SET value = excluded.value", ("setting_" + key, key, value, now, now))
for device in json.loads(sys.argv[3]):
    db.execute("INSERT OR REPLACE INTO devices (id, name, status, last_seen, created_at, updated_at) "
               "VALUES (?, ?, ?, ?, ?, ?)", (device["id"], device["name"], device["status"], now, now, now))
db.commit()
`;
  const run = host.run('python3', ['-c', script, database, JSON.stringify(settings), JSON.stringify(devices)]);
  if (run.status !== 0) throw new Error(`database write failed: ${run.stderr}`);
}

function copyToClipboard(host, content, type) {
  const args = ['-selection', 'clipboard', '-i'];
  if (type) args.push('-t', type);
  const run = host.run('xclip', args, { input: content, stdio: ['pipe', 'ignore', 'ignore'] });
  if (run.status !== 0) throw new Error('xclip failed');
}

const lan = NetnsLan.createOrSkip(1);
const host = new DesktopHost(lan, 1);
const launches = [];
const timings = {};
try {
  await host.start();
  const sessionBus = await startBus(host, path.join(host.root, 'session.bus'));
  const systemBus = await startBus(host, path.join(host.root, 'system.bus'));
  const bus = new DesktopBus(host, sessionBus, systemBus);
  launches.push(bus.launch);
  await bus.launch.waitForLine(/^ready$/, 10000);
  const busEnv = { DBUS_SESSION_BUS_ADDRESS: sessionBus, DBUS_SYSTEM_BUS_ADDRESS: systemBus };
  const database = path.join(host.home, '.local/share/app.velmaren.pc/velmaren.db');

  const main = host.launch(program, [], { name: 'velmaren', env: busEnv });
  launches.push(main);
  const page = await openMain(host);

  // The tray: the icon registers with the host, and its menu reads as built.
  const item = await bus.launch.waitForLine(/^item /, 15000).catch(() => '');
  check(item !== '', 'the tray icon registers with the StatusNotifierWatcher', item);
  const layout = await bus.layout();
  const labels = layout.map((entry) => entry[1]);
  const fixed = ['-', '通过链接分享', '我的收藏', '传输历史', '设备管理', '系统设置', '-', '显示主窗口', '-', '退出岚舟'];
  check(layout.length === 11 && layout[0][2] === false && JSON.stringify(labels.slice(1)) === JSON.stringify(fixed),
    'the menu holds the disabled own name, then the fixed items in order', JSON.stringify(layout));
  const show = layout.find((entry) => entry[1] === '显示主窗口');
  check(show && JSON.stringify(show[3]) === JSON.stringify([['Control', 'Shift', 'S']]),
    'the "show" item displays Ctrl+Shift+S', JSON.stringify(show));

  // The page's own start pushes its device list (none here) as its stores load, and a push that
  // comes after this one replaces it: the list is sent again until it is in the menu and has
  // stayed there for a second.
  const shownPad = (now) => now.some((entry) => entry[1] === 'Pad  [2 条未读]');
  let updated = null;
  for (const deadline = Date.now() + 20000; !updated && Date.now() < deadline;) {
    await page.evaluate(`window.__velmarenShell.send('tray-update-devices',
      [[{ id: 'device-1', name: 'Pad', status: 'online', unreadCount: 2 }, { id: 'device-2', name: 'Desk' }]])`);
    const seen = await waitFor(async () => {
      const now = await bus.layout();
      return shownPad(now) ? now : null;
    }, 'the new device list in the menu', 5000).catch(() => null);
    if (!seen) continue;
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const still = await bus.layout();
    if (shownPad(still)) updated = still;
  }
  check(updated && updated[2][1] === 'Pad  [2 条未读]' && updated[3][1] === 'Desk' && updated[4][1] === '-',
    '"tray-update-devices" from the page changes the menu', JSON.stringify(updated));

  // The main window is created hidden and its page shows it once it has started (the window
  // manager's close, which hides it again, is the shell test's).
  await bus.ask('click 显示主窗口');
  const mainWindow = await host.windowOf(main.child.pid).catch(() => null);
  check(mainWindow !== null, 'the main page shows its window, and "显示主窗口" keeps it mapped');

  await bus.ask('click 设备管理');
  const action = await page.waitForExpression("window.__events.find((e) => e.event === 'tray-action')",
    'the tray action', 10000).catch(() => null);
  check(action && action.payload === 'devices', 'clicking "设备管理" sends "tray-action" "devices"', JSON.stringify(action));
  await bus.ask('click Pad  [2 条未读]');
  const chat = await page.waitForExpression("window.__events.find((e) => e.event === 'tray-open-chat')",
    'the chat request', 10000).catch(() => null);
  check(chat && chat.payload === 'device-1', 'clicking a device sends "tray-open-chat" with its id', JSON.stringify(chat));

  // The clipboard watcher: sync on and one device online.
  putInDatabase(host, database, { 'set-clipboard-sync': 'true', 'set-clipboard-file-sync': 'true' },
    [{ id: 'device-9', name: 'Phone', status: 'online' }]);
  const copied = 'copied by the user ' + Date.now();
  let started = Date.now();
  copyToClipboard(host, copied);
  const textEvent = await page.waitForExpression(`window.__events.find((e) => e.event === 'clipboard-changed' &&
    e.payload.type === 'text' && e.payload.text === ${JSON.stringify(copied)})`, 'the copied text', 10000).catch(() => null);
  timings.clipboardText = Date.now() - started;
  check(textEvent !== null, 'a text copied with xclip reaches the page as "clipboard-changed"');
  const file = path.join(host.root, 'copied file.txt');
  fs.writeFileSync(file, 'copied');
  copyToClipboard(host, `file://${encodeURI(file)}\r\n`, 'text/uri-list');
  const filesEvent = await page.waitForExpression(`window.__events.find((e) => e.event === 'clipboard-changed' &&
    e.payload.type === 'files')`, 'the copied file', 10000).catch(() => null);
  check(filesEvent && JSON.stringify(filesEvent.payload.files) === JSON.stringify([file]),
    'a uri-list copied with xclip reaches the page as a file list', JSON.stringify(filesEvent));

  // A text the program writes itself is not reported (through the page channel that writes it).
  const own = 'written by the program ' + Date.now();
  const wrote = await page.evaluate(settled(`window.__velmarenShell.invoke('set-clipboard-content', [${JSON.stringify(own)}])`));
  if (wrote.value && wrote.value.success === true) {
    const pasted = host.run('xclip', ['-selection', 'clipboard', '-o']);
    await page.evaluate("window.__velmarenShell.invoke('test-emit', [1, 1, 'before-own'])");
    await new Promise((resolve) => setTimeout(resolve, 1500));  // three passes of the watcher
    const ownEvents = await page.evaluate(`window.__events.filter((e) => e.event === 'clipboard-changed' &&
      e.payload.text === ${JSON.stringify(own)})`);
    check(pasted.stdout === own && ownEvents.length === 0, 'a text the program wrote itself is not reported',
      JSON.stringify({ pasted: pasted.stdout, ownEvents }));
  } else {
    console.log(`# the own-write check needs the channel "set-clipboard-content" (${JSON.stringify(wrote)})`);
  }

  // Drag-out: the pointer pressed on the window, "start-drag" from the page, a move, and the
  // release over another application's window, which receives the file's URL.
  const dragged = path.join(host.root, 'drag out.txt');
  fs.writeFileSync(dragged, 'drag');
  const target = host.launch(xdndTool, ['target'], { name: 'xdnd-target' });
  launches.push(target);
  const targetWindow = await host.windowOf(target.child.pid);
  const targetGeometry = host.run('xdotool', ['getwindowgeometry', targetWindow]).stdout || '';
  const [, tx, ty] = /Position: (\d+),(\d+)/.exec(targetGeometry) || [0, 0, 0];
  const [, tw, th] = /Geometry: (\d+)x(\d+)/.exec(targetGeometry) || [0, 100, 100];
  await page.evaluate("window.__velmarenShell.invoke('window-show', [])");
  const mainGeometry = host.run('xdotool', ['getwindowgeometry', mainWindow]).stdout || '';
  const [, mx, my] = /Position: (\d+),(\d+)/.exec(mainGeometry) || [0, 300, 300];
  const [, mw, mh] = /Geometry: (\d+)x(\d+)/.exec(mainGeometry) || [0, 400, 300];
  const [sx, sy] = [Number(mx) + Math.floor(Number(mw) / 2), Number(my) + Math.floor(Number(mh) / 2)];
  // Pressing on a window gives it the focus under a window manager; this desktop has none. The
  // target stays on top, at the top-left corner, clear of the middle of "main".
  host.run('xdotool', ['windowraise', targetWindow]);
  host.run('xdotool', ['windowfocus', '--sync', mainWindow]);
  await page.waitForExpression('document.hasFocus()', 'the main window focused', 10000).catch(() => {});
  host.run('xdotool', ['mousemove', String(sx), String(sy)]);
  host.run('xdotool', ['mousedown', '1']);
  await page.evaluate(`window.__velmarenShell.send('start-drag', [{ filePath: ${JSON.stringify(dragged)}, icon: '' }])`);
  const [dx, dy] = [Number(tx) + Math.floor(Number(tw) / 2), Number(ty) + Math.floor(Number(th) / 2)];
  for (const [x, y] of [[sx + 10, sy + 10], [sx + 40, sy + 40], [dx - 10, dy - 10], [dx, dy], [dx + 2, dy + 2]]) {
    host.run('xdotool', ['mousemove', String(x), String(y)]);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  host.run('xdotool', ['mouseup', '1']);
  const url = await target.waitForLine(/^file:/, 10000).catch(() => '');
  check(url === `file://${encodeURI(dragged)}`,
    'the drop target receives the dragged file\'s URL', url);

  // "Open with": the desktop entry's "velmaren --open <file>" while the program runs.
  const opened = path.join(host.root, 'opened.txt');
  fs.writeFileSync(opened, 'open');
  const second = host.launch(program, ['--open', opened], { name: 'open-with', env: busEnv });
  await withTimeout(second.exited, 'the "Open with" launch to exit', 15000);
  const share = await page.waitForExpression("window.__events.find((e) => e.event === 'on-external-file-share')",
    'the opened file', 10000).catch(() => null);
  check(share && JSON.stringify(share.payload) === JSON.stringify([opened]), '"--open" hands the file to the page',
    JSON.stringify(share));

  // A left click on the icon pops the menu up at the pointer; Escape closes it again.
  const visibleWindows = () => host.visibleWindows(main.child.pid);
  const before = visibleWindows().length;
  const activated = await bus.ask('activate');
  const popped = await waitFor(() => visibleWindows().length > before, 'the menu popped up', 10000, 200)
    .catch(() => false);
  check(activated === 'activated' && popped === true, 'a left click on the tray icon pops its menu up',
    JSON.stringify({ activated, before, after: visibleWindows().length }));
  host.run('xdotool', ['key', 'Escape']);
  await waitFor(() => visibleWindows().length === before, 'the menu closed', 10000, 200).catch(() => {});

  // Quit from the tray: exit 0 without asking the page.
  await page.send('Runtime.enable');
  let asked = false;
  page.listeners.push((message) => {
    if (message.method === 'Runtime.consoleAPICalled' &&
        message.params.args.some((a) => a.value === 'confirm-quit-request heard')) asked = true;
  });
  await page.evaluate(`window.__velmarenShell.listen('confirm-quit-request', () => console.log('confirm-quit-request heard'))`);
  // The interface language from the page relabels the menu.
  await page.evaluate("window.__velmarenShell.send('app-language-updated', ['en'])");
  const english = await waitFor(async () => {
    const now = await bus.layout();
    return now.some((entry) => entry[1] === 'Quit VelMaren') ? now : null;
  }, 'the English menu', 10000).catch(() => null);
  check(english && english[2][1] === 'Pad  [2 unread]' && english[8][1] === 'Device Management',
    '"app-language-updated" relabels the menu', JSON.stringify(english));
  await bus.ask('click Quit VelMaren');
  const quit = await withTimeout(main.exited, 'the program to quit from the tray', 10000).catch(() => ({ code: 'running' }));
  check(quit.code === 0 && !asked, 'the tray\'s quit exits 0 without "confirm-quit-request"', JSON.stringify({ quit, asked }));
  page.close();

  // Keep-awake at start, and a stop with the watcher running.
  putInDatabase(host, database, { 'set-prevent-sleep': 'true' });
  const awake = host.launch(program, [], { name: 'velmaren-awake', env: busEnv });
  launches.push(awake);
  const inhibit = await bus.launch.waitForLine(/^inhibit /, 20000).catch(() => '');
  check(inhibit === 'inhibit idle|VelMaren|VelMaren Prevent Sleep|block', 'the login manager gets one idle Inhibit', inhibit);
  const enabled = await awake.waitForLine(/\[Power\] logind Inhibit: Prevent Sleep ENABLED \(id=\d+\)/, 10000).catch(() => '');
  check(enabled !== '', 'the program logs the held inhibitor', enabled);
  const awakePage = await openMain(host);
  const off = await awakePage.evaluate(settled("window.__velmarenShell.invoke('set-prevent-sleep', [false])"));
  if (off.value && off.value.success === true) {
    const released = await bus.launch.waitForLine(/^released 1$/, 10000).catch(() => '');
    check(released !== '', 'the descriptor is closed when the setting goes off');
  } else {
    console.log(`# switching keep-awake off needs the channel "set-prevent-sleep" (${JSON.stringify(off)})`);
  }
  awakePage.close();
  started = Date.now();
  awake.child.kill('SIGTERM');
  const ended = await withTimeout(awake.exited, 'the program to end on SIGTERM', 10000).catch(() => ({ code: 'running' }));
  timings.sigterm = Date.now() - started;
  // The exit waits up to 2 s for the web engine to write page storage, and its watchdog ends the
  // program at 5 s: a clean end comes before the watchdog, with room for a loaded machine.
  check(ended.code === 0 && timings.sigterm < 4000, 'SIGTERM with the watcher running exits 0 within 4 s',
    JSON.stringify({ ended, ms: timings.sigterm }));
  const gone = await bus.launch.waitForLine(/^released 1$/, 5000).catch(() => '');
  check(gone !== '', 'the inhibitor is gone with the program');
  const inhibits = bus.launch.lines.filter((line) => line.startsWith('inhibit '));
  check(inhibits.length === 1, 'exactly one Inhibit was asked for', JSON.stringify(inhibits));
} catch (error) {
  check(false, `the run went through: ${error.message}`);
} finally {
  console.log(`# timings ${JSON.stringify(timings)}`);
  if (failedCount()) {
    for (const launch of launches) fs.writeFileSync(path.join(artifactDir, `desktop-${launch.name}.log`), launch.output());
  }
  await host.stop();
  lan.destroy();
}
finish();
