// The settings and system channels in the desktop program on one host of a private LAN, on the
// placeholder page: the window theme, one desktop notification seen on the host's own session
// bus, start at login written as a valid desktop entry, and a reset clicked on the page after
// which the program starts again with a new device id.
//
// Usage: node system_channels.test.mjs <velmaren> <artifact folder>
// Exits 77 (skipped) without root, since it only runs inside network namespaces.
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { spawn, spawnSync } from 'node:child_process';
import { NetnsLan } from './lib/netns_lan.mjs';
import { DesktopHost } from './lib/desktop_host.mjs';
import { waitFor, withTimeout } from './lib/cdp.mjs';
import { check, failedCount, finish } from './lib/checks.mjs';
import { programsOf } from './lib/processes.mjs';
import { openMain } from './lib/main_page.mjs';

const [program, artifactDir] = process.argv.slice(2);
if (!program || !artifactDir) {
  console.error('usage: node system_channels.test.mjs <velmaren> <artifact folder>');
  process.exit(2);
}
fs.mkdirSync(artifactDir, { recursive: true });

function invoke(page, channel, args = []) {
  return page.evaluate(`window.__velmarenShell.invoke(${JSON.stringify(channel)}, ${JSON.stringify(args)})`);
}


const lan = NetnsLan.createOrSkip(1);
const host = new DesktopHost(lan, 1);
let main = null;
let restarted = [];
let monitor = null;
try {
  await host.start();

  // The host's own session bus, and a monitor of the notification calls on it.
  const busPath = path.join(host.root, 'session-bus');
  const busAddress = `unix:path=${busPath}`;
  const bus = spawn('dbus-daemon', ['--session', '--nofork', `--address=${busAddress}`], { stdio: 'ignore' });
  host.children.push(bus);
  await waitFor(() => fs.existsSync(busPath), 'the session bus socket', 10000);
  const notifies = [];
  monitor = spawn('dbus-monitor', ['--address', busAddress,
    "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"], { stdio: ['ignore', 'pipe', 'ignore'] });
  host.children.push(monitor);
  readline.createInterface({ input: monitor.stdout }).on('line', (line) => {
    if (/member=Notify/.test(line)) notifies.push(line);
  });
  // The monitor is listening once the bus has told it its name.
  await waitFor(() => spawnSync('dbus-send', ['--bus=' + busAddress, '--print-reply', '--dest=org.freedesktop.DBus',
    '/org/freedesktop/DBus', 'org.freedesktop.DBus.ListNames'], { encoding: 'utf8' }).stdout.split(':1.').length > 2,
  'the monitor on the bus', 10000);

  main = host.launch(program, [], { name: 'velmaren', env: { DBUS_SESSION_BUS_ADDRESS: busAddress } });
  let page = await openMain(host);

  const theme = await invoke(page, 'set-native-theme', ['dark']);
  check(theme && theme.success === true && theme.isDark === true, '"set-native-theme" dark on "main" answers isDark true',
    JSON.stringify(theme));

  const shown = await invoke(page, 'show-notification', ['Title', 'Body']);
  check(shown && shown.success === true, '"show-notification" answers success', JSON.stringify(shown));
  await waitFor(() => notifies.length > 0, 'a Notify call on the session bus', 10000).catch(() => {});
  // A later round trip through the GUI thread: a second Notify for that one call would be out.
  await invoke(page, 'get-app-version');
  check(notifies.length === 1, 'the session bus sees exactly one Notify', String(notifies.length));

  const started = await invoke(page, 'set-auto-start', [true]);
  const autostart = path.join(host.home, '.config/autostart');
  const entries = fs.existsSync(autostart) ? fs.readdirSync(autostart).map((n) => path.join(autostart, n)) : [];
  check(started && started.success === true && entries.length === 1, '"set-auto-start" true writes one autostart entry',
    `${JSON.stringify(started)} ${entries.join(' ')}`);
  for (const entry of entries) {
    const validate = spawnSync('desktop-file-validate', [entry], { encoding: 'utf8' });
    check(validate.status === 0, `desktop-file-validate accepts ${path.basename(entry)}`, `${validate.stdout}${validate.stderr}`);
  }
  check(await invoke(page, 'get-auto-start') === true, '"get-auto-start" answers true after it');

  // A button of the test's own sends the reset on a real click.
  const before = await invoke(page, 'get-current-device');
  await page.evaluate(`(() => {
    const button = document.createElement('button');
    button.id = 'reset-test';
    button.textContent = 'reset';
    button.style.cssText = 'position:fixed;left:20px;top:20px;width:120px;height:40px;z-index:99';
    button.addEventListener('click', () => { window.__velmarenShell.invoke('reset-all-data', []).catch(() => {}); });
    document.body.appendChild(button);
  })()`);
  await page.evaluate("window.__velmarenShell.invoke('window-show', [])");
  await page.click('#reset-test');
  const ended = await withTimeout(main.exited, 'the program to end for its restart', 15000).catch(() => null);
  check(ended && ended.code === 0, 'the program ends for the restart', JSON.stringify(ended));
  page.close();

  restarted = await waitFor(() => {
    const found = programsOf(program, host.home, main.child.pid);
    return found.length ? found : null;
  }, 'the restarted program', 20000).catch(() => []);
  check(restarted.length === 1, 'one program started again', JSON.stringify(restarted));
  page = await openMain(host);
  const after = await invoke(page, 'get-current-device');
  check(before && after && typeof after.id === 'string' && after.id.startsWith('device-') && after.id !== before.id,
    '"get-current-device" shows a new device id after the restart', `${before && before.id} -> ${after && after.id}`);
  page.close();
} catch (error) {
  check(false, `the run went through: ${error.message}`);
} finally {
  if (main && failedCount()) fs.writeFileSync(path.join(artifactDir, 'system-channels.log'), main.output());
  for (const pid of restarted) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
  }
  await host.stop();
  lan.destroy();
}
finish();
