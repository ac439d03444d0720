// One computer of the test LAN with a desktop: its own Xvfb, a temporary HOME with its own XDG
// folders, and the program started there with its web engine's DevTools port on the host's
// loopback (reached through a forwarder's Unix socket). Everything it starts is stopped by stop().
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { Cdp, waitFor, withTimeout } from './cdp.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const DEVTOOLS_PORT = 9222;

// A started program: its output lines (standard output and error together), kept for waits.
export class Launch {
  constructor(child, name) {
    this.child = child;
    this.name = name;
    this.lines = [];
    this.waiters = [];
    this.exited = new Promise((resolve) => {
      child.on('exit', (code, signal) => resolve({ code, signal, at: Date.now() }));
    });
    for (const stream of [child.stdout, child.stderr]) {
      if (!stream) continue;
      readline.createInterface({ input: stream }).on('line', (line) => {
        this.lines.push(line);
        if (process.env.VELMAREN_E2E_VERBOSE) console.log(`# [${name}] ${line}`);
        this.waiters = this.waiters.filter((w) => !(w.pattern.test(line) && (w.resolve(line), true)));
      });
    }
  }

  // The first output line matching the pattern (earlier lines count too).
  waitForLine(pattern, ms = 20000) {
    const seen = this.lines.find((line) => pattern.test(line));
    if (seen) return Promise.resolve(seen);
    return withTimeout(new Promise((resolve) => this.waiters.push({ pattern, resolve })), `${this.name}: ${pattern}`, ms);
  }

  output() {
    return this.lines.join('\n');
  }
}

// Whether a Unix socket accepts a connection now.
function connects(socketPath) {
  return new Promise((resolve) => {
    const socket = net.connect(socketPath);
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

export class DesktopHost {
  constructor(lan, index) {
    this.lan = lan;
    this.index = index;
    this.children = [];
  }

  async start() {
    const isolation = this.lan.checkIsolated(this.index);
    if (isolation) throw new Error(isolation);
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), `velmaren-e2e-h${this.index}-`));
    this.home = path.join(this.root, 'home');
    this.runtime = path.join(this.root, 'runtime');
    for (const folder of [this.home, this.runtime, path.join(this.home, '.config'), path.join(this.home, '.local/share'),
      path.join(this.home, '.cache')]) {
      fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
    }
    fs.chmodSync(this.runtime, 0o700);

    this.display = await this.startXvfb();

    this.devtoolsSocket = path.join(this.root, 'devtools.sock');
    const forwarder = this.lan.spawnIn(this.index, process.execPath,
      [path.join(HERE, 'forwarder.mjs'), this.devtoolsSocket, String(DEVTOOLS_PORT)], { stdio: ['ignore', 'pipe', 'inherit'] });
    this.children.push(forwarder);
    await withTimeout(new Promise((resolve) => forwarder.stdout.once('data', resolve)), 'the DevTools forwarder');
    this.cdp = new Cdp(this.devtoolsSocket);
    return this;
  }

  // Xvfb on a display number of our choosing. Xvfb's own choice (-displayfd) tests a number by
  // binding its sockets, and in a namespace of its own the abstract socket is always free: two
  // hosts would get the same number, and the later one would take over the socket file in
  // /tmp/.X11-unix that clients reading the path (python-xlib) connect to. A number given
  // explicitly goes through the server's lock file in /tmp, which every namespace shares; a
  // taken one makes Xvfb end at once, and another is tried. The server never resets, so a
  // helper that connects while the last other client leaves is not turned away.
  async startXvfb() {
    for (let attempt = 0; attempt < 20; attempt += 1) {
      const number = 100 + Math.floor(Math.random() * 900);
      const xvfb = this.lan.spawnIn(this.index, 'Xvfb', [`:${number}`, '-screen', '0', '1280x1024x24', '-nolisten', 'tcp',
        '-noreset'], { stdio: ['ignore', 'ignore', 'ignore'] });
      this.children.push(xvfb);
      let ended = false;
      xvfb.on('exit', () => { ended = true; });
      // Ours once its lock file names it (ip netns exec becomes the command) and it accepts.
      const ours = () => {
        try {
          return Number(fs.readFileSync(`/tmp/.X${number}-lock`, 'utf8').trim()) === xvfb.pid;
        } catch {
          return false;
        }
      };
      const ready = await waitFor(async () => ended || (ours() && await connects(`/tmp/.X11-unix/X${number}`)),
        `Xvfb on :${number}`, 15000, 50);
      if (!ended && ready === true) {
        this.xvfb = xvfb;
        return `:${number}`;
      }
    }
    throw new Error('no free display number for Xvfb');
  }

  // The environment of a program on this host.
  env(extra = {}) {
    return {
      PATH: process.env.PATH,
      LANG: 'C.UTF-8',
      HOME: this.home,
      XDG_CONFIG_HOME: path.join(this.home, '.config'),
      XDG_DATA_HOME: path.join(this.home, '.local/share'),
      XDG_CACHE_HOME: path.join(this.home, '.cache'),
      XDG_RUNTIME_DIR: this.runtime,
      DISPLAY: this.display,
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${DEVTOOLS_PORT}`,
      ...extra,
    };
  }

  launch(program, args = [], { cwd = this.home, env = {}, name = path.basename(program) } = {}) {
    const child = this.lan.spawnIn(this.index, program, args, { cwd, env: this.env(env), stdio: ['ignore', 'pipe', 'pipe'] });
    this.children.push(child);
    return new Launch(child, name);
  }

  // A helper script run on this host with the display, waited for: { status, stdout, stderr }.
  run(command, args, options = {}) {
    return this.lan.runIn(this.index, command, args, { env: this.env(), timeout: 20000, ...options });
  }

  // The visible X windows of a process, as xdotool lists them.
  visibleWindows(pid) {
    const found = this.run('xdotool', ['search', '--onlyvisible', '--pid', String(pid)]);
    return (found.stdout || '').trim().split('\n').filter(Boolean);
  }

  // The last visible X window of a process, waited for.
  windowOf(pid, ms = 15000) {
    return waitFor(() => {
      const ids = this.visibleWindows(pid);
      return ids.length ? ids[ids.length - 1] : null;
    }, `a visible window of pid ${pid}`, ms, 200);
  }

  // The visible X windows of a process with their geometry, as xwininfo tells it.
  windowGeometries(pid) {
    return this.visibleWindows(pid).map((id) => {
      const info = this.run('xwininfo', ['-id', id]).stdout || '';
      const number = (label) => Number((info.match(new RegExp(`${label}:\\s+(-?\\d+)`)) || [])[1]);
      return { id, x: number('Absolute upper-left X'), y: number('Absolute upper-left Y'), width: number('Width'),
        height: number('Height') };
    });
  }

  waitForDevtools(ms = 20000) {
    return waitFor(() => this.cdp.targets(), 'the DevTools port of the web engine', ms, 100);
  }

  async stop() {
    for (const child of this.children.reverse()) {
      if (child.exitCode === null && child.signalCode === null) {
        // Xvfb ends on SIGTERM and removes its lock file and socket; anything else is killed.
        child.kill(child === this.xvfb ? 'SIGTERM' : 'SIGKILL');
        await new Promise((resolve) => { child.once('exit', resolve); setTimeout(resolve, 3000); });
      }
    }
    this.children = [];
    if (this.root) fs.rmSync(this.root, { recursive: true, force: true });
  }
}
