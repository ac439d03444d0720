// A session bus of a test host's own, and (optionally) the desktop notifications (Notify calls)
// seen on it, each as its argument lines.
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { spawn, spawnSync } from 'node:child_process';
import { waitFor, withTimeout } from './cdp.mjs';

export async function privateBus(host, { monitor = false } = {}) {
  const busPath = path.join(host.root, 'session-bus');
  const address = `unix:path=${busPath}`;
  host.children.push(spawn('dbus-daemon', ['--session', '--nofork', `--address=${address}`], { stdio: 'ignore' }));
  await waitFor(() => fs.existsSync(busPath), 'the session bus socket', 10000);
  const calls = [];
  if (monitor) {
    const child = spawn('dbus-monitor', ['--address', address,
      "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"], { stdio: ['ignore', 'pipe', 'ignore'] });
    host.children.push(child);
    // Each call: its header line, then its arguments, one string per line.
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      if (/member=Notify/.test(line)) calls.push([]);
      else if (calls.length) calls[calls.length - 1].push(line.trim());
    });
    await waitFor(() => spawnSync('dbus-send', [`--bus=${address}`, '--print-reply', '--dest=org.freedesktop.DBus',
      '/org/freedesktop/DBus', 'org.freedesktop.DBus.ListNames'], { encoding: 'utf8' }).stdout.split(':1.').length > 2,
    'the monitor on the bus', 10000);
  }
  return { address, calls };
}

// A private bus daemon inside the host's namespace at a socket path; resolves with its address
// once it listens.
export async function startBus(host, socketPath) {
  const child = host.lan.spawnIn(host.index, 'dbus-daemon', ['--session', `--address=unix:path=${socketPath}`,
    '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  host.children.push(child);
  await withTimeout(new Promise((resolve) => child.stdout.once('data', resolve)), `the bus at ${socketPath}`);
  return `unix:path=${socketPath}`;
}
