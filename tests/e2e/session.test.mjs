// What the program shows through the desktop session's bus, on one host with private D-Bus buses:
// the unread count on the launcher (a recording listener of the launcher entry signal),
// keep-awake through the session manager's inhibitor and the answer when no inhibitor is there,
// and the tray icon from a tray host that appears only after the program started.
//
// Usage: node session.test.mjs <velmaren-test-build> <artifact folder>
// Exits 77 (skipped) without root, since it only runs inside network namespaces.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { NetnsLan } from './lib/netns_lan.mjs';
import { DesktopHost, Launch } from './lib/desktop_host.mjs';
import { withTimeout } from './lib/cdp.mjs';
import { check, failedCount, finish } from './lib/checks.mjs';
import { openMain, settled } from './lib/main_page.mjs';
import { startBus } from './lib/session_bus.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const [program, artifactDir] = process.argv.slice(2);
if (!program || !artifactDir) {
  console.error('usage: node session.test.mjs <velmaren-test-build> <artifact folder>');
  process.exit(2);
}
fs.mkdirSync(artifactDir, { recursive: true });

// The desktop's bus services of lib/desktop_bus.py with the named features, once ready.
async function startServices(host, name, sessionBus, systemBus, features) {
  const child = host.lan.spawnIn(host.index, '/usr/bin/python3', [path.join(HERE, 'lib/desktop_bus.py'), sessionBus,
    systemBus, features], { stdio: ['pipe', 'pipe', 'pipe'] });
  host.children.push(child);
  const launch = new Launch(child, name);
  await launch.waitForLine(/^ready$/, 10000);
  return launch;
}

const invoke = (page, channel, args) =>
  page.evaluate(settled(`window.__velmarenShell.invoke(${JSON.stringify(channel)}, ${JSON.stringify(args)})`, 10000));
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The first line matching the pattern among those printed after the first `from` lines.
async function lineAfter(launch, from, pattern, ms = 10000) {
  for (const deadline = Date.now() + ms; Date.now() < deadline; await pause(100)) {
    const found = launch.lines.slice(from).find((line) => pattern.test(line));
    if (found) return found;
  }
  return '';
}

const lan = NetnsLan.createOrSkip(1);
const host = new DesktopHost(lan, 1);
const launches = [];
try {
  await host.start();
  const sessionBus = await startBus(host, path.join(host.root, 'session.bus'));
  // A system bus without a login manager: no inhibitor there.
  const systemBus = await startBus(host, path.join(host.root, 'system.bus'));
  const listener = await startServices(host, 'launcher-listener', sessionBus, systemBus, 'launcher');
  launches.push(listener);
  const busEnv = { DBUS_SESSION_BUS_ADDRESS: sessionBus, DBUS_SYSTEM_BUS_ADDRESS: systemBus };

  // No tray host when the program starts.
  const main = host.launch(program, [], { name: 'velmaren', env: busEnv });
  launches.push(main);
  const page = await openMain(host);
  const waiting = await main.waitForLine(/\[tray\] no tray host yet/, 20000).catch(() => '');
  check(waiting !== '', 'without a tray host the program says the icon waits for one', waiting);

  // The launcher count: one Update per change, for our desktop entry.
  const entry = 'application://app.velmaren.pc.desktop';
  const before = listener.lines.length;
  const updates = () => listener.lines.slice(before).filter((line) => line.endsWith(' 5 true'));
  const shown = await invoke(page, 'set-badge-count', [5]);
  const five = await lineAfter(listener, before, /^launcher .* 5 true$/);
  check(shown.value?.success === true && five === `launcher ${entry} 5 true`,
    '"set-badge-count" 5 sends one launcher Update with count 5 visible', JSON.stringify({ shown, five }));
  await pause(500);
  check(updates().length === 1, 'exactly one Update with that count', JSON.stringify(updates()));
  const beforeOff = listener.lines.length;
  const hidden = await invoke(page, 'set-show-unread-badge', [false]);
  const off = await lineAfter(listener, beforeOff, /^launcher .* false$/);
  check(hidden.value?.success === true && off === `launcher ${entry} 0 false`,
    '"set-show-unread-badge" false hides the count', JSON.stringify({ hidden, off }));

  // Keep-awake with no inhibitor on either bus: the page hears why, and nothing is stored.
  const refused = await invoke(page, 'set-prevent-sleep', [true]);
  const error = refused.value?.error || '';
  check(refused.value?.success === false && error.startsWith('could not keep the computer awake: ') &&
    ['org.gnome.SessionManager', 'org.freedesktop.PowerManagement', 'logind'].every((name) => error.includes(name)),
  'without an inhibitor "set-prevent-sleep" answers the failure, naming each one tried', JSON.stringify(refused));
  const released = await invoke(page, 'set-prevent-sleep', [false]);
  check(released.value?.success === true, 'switching it off again succeeds', JSON.stringify(released));

  // With GNOME's session manager on the session bus its inhibitor is taken, and logged.
  const session = await startServices(host, 'session-manager', sessionBus, systemBus, 'session');
  launches.push(session);
  const taken = await invoke(page, 'set-prevent-sleep', [true]);
  const inhibit = await session.waitForLine(/^session-inhibit /, 10000).catch(() => '');
  check(taken.value?.success === true && inhibit === 'session-inhibit VelMaren|0|VelMaren Prevent Sleep|8 -> 1',
    'keep-awake takes the session manager\'s idle inhibitor', JSON.stringify({ taken, inhibit }));
  const logged = await main.waitForLine(/\[Power\] org\.gnome\.SessionManager Inhibit: Prevent Sleep ENABLED \(id=1\)/,
    10000).catch(() => '');
  check(logged !== '', 'the program logs which inhibitor it holds', logged);
  await invoke(page, 'set-prevent-sleep', [false]);
  const uninhibit = await session.waitForLine(/^session-uninhibit /, 10000).catch(() => '');
  check(uninhibit === 'session-uninhibit 1', 'switching off hands the cookie back', uninhibit);

  // A tray host that appears now gets the icon.
  const tray = await startServices(host, 'tray-host', sessionBus, systemBus, 'tray');
  launches.push(tray);
  const item = await tray.waitForLine(/^item /, 15000).catch(() => '');
  check(item !== '', 'a tray host started after the program gets the tray icon', item);
  const appeared = await main.waitForLine(/\[tray\] a tray host appeared/, 10000).catch(() => '');
  check(appeared !== '', 'the program logs the late tray host', appeared);

  page.close();
  main.child.kill('SIGTERM');
  const ended = await withTimeout(main.exited, 'the program to end on SIGTERM', 10000).catch(() => ({ code: 'running' }));
  check(ended.code === 0, 'the program ends with 0', JSON.stringify(ended));
} catch (error) {
  check(false, `the run went through: ${error.message}`);
} finally {
  if (failedCount()) {
    for (const launch of launches) fs.writeFileSync(path.join(artifactDir, `session-${launch.name}.log`), launch.output());
  }
  await host.stop();
  lan.destroy();
}
finish();
