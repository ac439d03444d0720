// Start-up and idle cost of the desktop program against a bare web-view program of the same
// scheme, each in the same namespace with its own Xvfb: the time from exec to the main page's
// first "renderer-ready" (the bare one: its page loaded), median of 5 warm starts (after a first
// start that stays up until the page storage holds the settings record, as a user's earlier run
// leaves it: otherwise every start would write the first-run record again). Then both run side
// by side: the total PSS of each program and its web-engine helpers with the main window shown
// after 10 s idle (median of 5 samples); the CPU time of the same processes over 30 s idle; then
// the program's CPU time over 30 s more once the window manager's close has hidden its main
// window (the program in the tray; the bare program has no tray). Prints "name value unit"
// lines; the last two are the ratios against the bare program.
//
// Usage: node bench/shell_start_bench.mjs <velmaren> <bench_bare_shell>   (needs root)
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const lib = path.join(HERE, '../tests/e2e/lib');
const { NetnsLan } = await import(path.join(lib, 'netns_lan.mjs'));
const { DesktopHost } = await import(path.join(lib, 'desktop_host.mjs'));
const { waitFor } = await import(path.join(lib, 'cdp.mjs'));

const WARM_STARTS = 5;
const SETTLE_MS = 10000;
const IDLE_MS = 30000;
const HIDDEN_SETTLE_MS = 3000;
const PSS_SAMPLES = 5;
const PSS_SAMPLE_GAP_MS = 200;
const CLOCK_TICKS_PER_S = 100;
const CLOSE_WINDOW = path.join(lib, 'close_window.py');

const [ours, bare] = process.argv.slice(2).map((p) => p && path.resolve(p));
if (!ours || !bare) {
  console.error('usage: node bench/shell_start_bench.mjs <velmaren> <bench_bare_shell>');
  process.exit(2);
}

const programs = [
  { name: 'ours', file: ours, ready: /\[Startup\] renderer ready/, settled: settingsRecordStored, tray: true },
  { name: 'bare', file: bare, ready: /^ready$/, settled: () => true, tray: false },
];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The process and every process below it.
function processTree(root) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(entry), Number(fields[1]));
    } catch { /* ended meanwhile */ }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i += 1) {
    for (const [pid, parent] of parents) if (parent === tree[i]) tree.push(pid);
  }
  return tree;
}

// Whether the web engine has written the pages' settings record into the page storage under HOME.
function settingsRecordStored() {
  const stored = (folder) => fs.readdirSync(folder, { withFileTypes: true }).some((entry) => {
    const file = path.join(folder, entry.name);
    if (entry.isDirectory()) return stored(file);
    return folder.includes('Local Storage') && fs.readFileSync(file).includes('app-settings');
  });
  try {
    return stored(host.home);
  } catch {
    return false;  // a file went away while the engine compacted its storage
  }
}

function totalPssKiB(pids) {
  let sum = 0;
  for (const pid of pids) {
    try {
      const match = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (match) sum += Number(match[1]);
    } catch { /* ended meanwhile */ }
  }
  return sum;
}

function cpuTicks(pids) {
  let sum = 0;
  for (const pid of pids) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      sum += Number(fields[11]) + Number(fields[12]);  // utime, stime
    } catch { /* ended meanwhile */ }
  }
  return sum;
}

const { lan, whyNot } = NetnsLan.create(1);
if (!lan) {
  console.error(`cannot run: ${whyNot}`);
  process.exit(77);
}
const host = new DesktopHost(lan, 1);

// The share of one core the process tree spent over the next `ms`.
async function cpuPercent(root, ms) {
  const before = cpuTicks(processTree(root));
  await sleep(ms);
  const after = cpuTicks(processTree(root));
  return ((after - before) / CLOCK_TICKS_PER_S) / (ms / 1000) * 100;
}

// Hides the program's main window the way a window manager's close does; the program stays in
// the tray.
function hideToTray(launch) {
  const closed = host.run('/usr/bin/python3', [CLOSE_WINDOW, String(launch.child.pid)]);
  let report = {};
  try {
    report = JSON.parse(closed.stdout.trim().split('\n').pop());
  } catch {
    throw new Error(`could not close the main window: ${closed.stderr}`);
  }
  if (report.viewableAfter !== false) throw new Error(`the main window is still shown: ${JSON.stringify(report)}`);
}

// Starts the program, waits for its ready line; the launch and the milliseconds it took.
async function start(program) {
  const began = performance.now();
  // No DevTools port: it is not part of a user's start.
  const launch = host.launch(program.file, [], { name: program.name, env: { QTWEBENGINE_REMOTE_DEBUGGING: undefined } });
  await launch.waitForLine(program.ready, 60000);
  return { launch, ms: performance.now() - began };
}

async function stop(launch) {
  launch.child.kill('SIGTERM');
  const ended = await Promise.race([launch.exited, sleep(5000).then(() => null)]);
  if (!ended) {
    launch.child.kill('SIGKILL');
    await launch.exited;
  }
}

let status = 0;
try {
  await host.start();
  const figures = {};
  for (const program of programs) {  // cold start, not counted
    const { launch } = await start(program);
    await waitFor(program.settled, `${program.name}: its page storage written`, 30000, 200);
    await stop(launch);
  }
  const starts = { ours: [], bare: [] };
  for (let i = 0; i < WARM_STARTS; i += 1) {
    for (const program of programs) {
      const { launch, ms } = await start(program);
      starts[program.name].push(ms);
      await stop(launch);
    }
  }
  for (const program of programs) figures[`start_ms_${program.name}`] = median(starts[program.name]);
  // The idle figures of both are taken side by side: a PSS counts each shared page as a share of
  // every process that maps it, and where other programs of the same engine come and go, two
  // programs measured one after the other would see different shares.
  const running = [];
  for (const program of programs) running.push({ program, launch: (await start(program)).launch });
  await sleep(SETTLE_MS);
  const samples = running.map(() => []);
  for (let i = 0; i < PSS_SAMPLES; i += 1) {
    running.forEach(({ launch }, at) => samples[at].push(totalPssKiB(processTree(launch.child.pid)) / 1024));
    await sleep(PSS_SAMPLE_GAP_MS);
  }
  const idle = await Promise.all(running.map(({ launch }) => cpuPercent(launch.child.pid, IDLE_MS)));
  running.forEach(({ program }, at) => {
    figures[`pss_mib_${program.name}`] = median(samples[at]);
    figures[`idle_cpu_pct_${program.name}`] = idle[at];
  });
  const ours = running.find(({ program }) => program.tray);
  hideToTray(ours.launch);
  await sleep(HIDDEN_SETTLE_MS);
  figures.hidden_cpu_pct_ours = await cpuPercent(ours.launch.child.pid, IDLE_MS);
  for (const { launch } of running) await stop(launch);
  for (const program of programs) console.log(`start_ms_${program.name} ${figures[`start_ms_${program.name}`].toFixed(0)} ms`);
  for (const program of programs) console.log(`pss_${program.name} ${figures[`pss_mib_${program.name}`].toFixed(1)} MiB`);
  for (const program of programs) console.log(`idle_cpu_${program.name} ${figures[`idle_cpu_pct_${program.name}`].toFixed(2)} %`);
  console.log(`hidden_cpu_ours ${figures.hidden_cpu_pct_ours.toFixed(2)} %`);
  console.log(`ratio_start_vs_bare ${(figures.start_ms_ours / figures.start_ms_bare).toFixed(2)} x`);
  console.log(`ratio_pss_vs_bare ${(figures.pss_mib_ours / figures.pss_mib_bare).toFixed(2)} x`);
} catch (error) {
  console.error(`benchmark failed: ${error.message}`);
  status = 1;
} finally {
  await host.stop();
  lan.destroy();
}
process.exit(status);
