// A folder of thousands of files from one desktop program to another, end to end: two hosts of a
// private LAN (network namespaces, Xvfb), B bound to A; A's main page expands the folder as a
// drop does ("get-file-stat", "list-directory-files") and sends the first 6,000 regular files
// of it with its own sendFilePathsToDevice. Meanwhile each page asks "get-app-version" every
// 200 ms. Prints "name value unit" lines:
//   files, bytes                    the list (written to <artifacts>/folder_list.txt)
//   ours_files_per_s                files / (A's page showing every file done - start)
//   tar_nc_files_per_s              the same list by tar | nc from A's namespace to B's
//   core_files_per_s                the same list by the core alone (bench_folder_core_bench),
//                                   both ends in A's namespace on loopback
//   core_bridge_files_per_s         the same, the sender in A's namespace and the receiver in B's:
//                                   the same bridge the two programs cross
//   rtt_p99_a_ms, rtt_p99_b_ms      page round trips during the send
//   done_lag_s                      from B's last stored file to A's page showing the list done
//   missing_files, trashed_files    received files not in B's folder, files in B's Trash
//   ratio_vs_core_bridge            ours / core over the bridge: what the programs add to the core
//   ratio_vs_core                   ours / core (bar: at least 0.8)
// Screenshots of both windows during and after the send go to the artifacts folder.
//
// Usage: node bench/folder_bench.mjs <velmaren-test-build> <bench_folder_core_bench> [artifacts] [folder]
// (needs root for the namespaces)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const lib = path.join(HERE, '../tests/e2e/lib');
const { NetnsLan } = await import(path.join(lib, 'netns_lan.mjs'));
const { DesktopHost } = await import(path.join(lib, 'desktop_host.mjs'));
const { openMain } = await import(path.join(lib, 'main_page.mjs'));
const { bindHosts } = await import(path.join(lib, 'pairing.mjs'));

const FILES = Number(process.env.VELMAREN_FOLDER_FILES) || 6000;
// VELMAREN_FOLDER_PROFILE=1: a CPU profile of both pages during the send, its top functions.
const PROFILE = process.env.VELMAREN_FOLDER_PROFILE === '1';
// VELMAREN_FOLDER_TRACE=1: a timeline trace of page A during the send, its top event kinds.
const TRACE = process.env.VELMAREN_FOLDER_TRACE === '1';

function startTrace(page) {
  const totals = new Map();
  const listener = (message) => {
    if (message.method !== 'Tracing.dataCollected') return;
    for (const e of message.params.value || []) {
      if (e.ph !== 'X' || !e.dur) continue;
      totals.set(e.name, (totals.get(e.name) || 0) + e.dur / 1000);
    }
  };
  page.listeners.push(listener);
  return {
    start: () => page.send('Tracing.start', { categories: 'devtools.timeline,blink,v8', transferMode: 'ReportEvents' }),
    async stop() {
      const complete = new Promise((resolve) => page.listeners.push((m) => m.method === 'Tracing.tracingComplete' && resolve()));
      await page.send('Tracing.end');
      await Promise.race([complete, new Promise((resolve) => setTimeout(resolve, 60000))]);
      return [...totals.entries()].sort((x, y) => y[1] - x[1]).slice(0, 30);
    },
  };
}
const SAMPLE_MS = 200;
const TAR_PORT = 5001;
const STORES = "document.getElementById('app').__vue_app__._context.provides.mainStores";

const [program, coreBench, artifacts = path.join(os.tmpdir(), 'velmaren-folder-bench'), folder = '/usr/share/doc'] = process.argv.slice(2);
if (!program || !coreBench) {
  console.error('usage: node bench/folder_bench.mjs <velmaren-test-build> <bench_folder_core_bench> [artifacts] [folder]');
  process.exit(2);
}
fs.mkdirSync(artifacts, { recursive: true });
const { lan, whyNot } = NetnsLan.create(2);
if (!lan) {
  console.error(`cannot run: ${whyNot}`);
  process.exit(77);
}

const line = (name, value, unit) => console.log(`${name} ${Number(value).toFixed(3)} ${unit}`);
const p99 = (values) => {
  if (!values.length) return Infinity;
  const sorted = [...values].sort((x, y) => x - y);
  return sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * 0.99) - 1)];
};

// Regular files under `root`, the files of each folder before its subfolders, in name order.
function filesUnder(root) {
  const out = [];
  const walk = (dir) => {
    let entries = [];
    try {
      entries = fs.readdirSync(dir, { withFileTypes: true }).sort((x, y) => (x.name < y.name ? -1 : 1));
    } catch {
      return;
    }
    for (const e of entries) if (e.isFile()) out.push(path.join(dir, e.name));
    for (const e of entries) if (e.isDirectory()) walk(path.join(dir, e.name));
  };
  walk(root);
  return out;
}

const regularUnder = (root, skip = () => false) => filesUnder(root).filter((f) => !skip(f));

// The page's round trip, sampled every SAMPLE_MS until stopped: the milliseconds of each.
const START_SAMPLER = `(() => {
  window.__rtt = [];
  window.__rttOn = true;
  const ipc = window.electron.ipcRenderer;
  const tick = async () => {
    if (!window.__rttOn) return;
    const t0 = performance.now();
    try { await ipc.invoke('get-app-version'); } catch {}
    window.__rtt.push(performance.now() - t0);
    setTimeout(tick, ${SAMPLE_MS});
  };
  tick();
  return true;
})()`;
const STOP_SAMPLER = '(() => { window.__rttOn = false; return window.__rtt; })()';

function run(i, command, args, input) {
  return new Promise((resolve) => {
    const child = lan.spawnIn(i, command, args, { stdio: [input ? 'pipe' : 'ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    child.on('exit', (code) => resolve({ code, out, err }));
    if (input) child.stdin.end(input);
  });
}

async function screenshot(page, name) {
  try {
    const { data } = await page.send('Page.captureScreenshot', { format: 'png' }, 30000);
    fs.writeFileSync(path.join(artifacts, `${name}.png`), Buffer.from(data, 'base64'));
  } catch (error) {
    console.error(`# screenshot ${name}: ${error.message}`);
  }
}

// The core alone across the bridge: its receiver serving in B's namespace, its sender in A's.
async function coreOverBridge(listFile) {
  const child = lan.spawnIn(2, coreBench, ['--serve', NetnsLan.address(2)], { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  const port = await new Promise((resolve) => {
    const timer = setTimeout(() => resolve(0), 20000);
    child.stdout.on('data', (d) => {
      out += d;
      const found = out.match(/^port (\d+)$/m);
      if (found) { clearTimeout(timer); resolve(Number(found[1])); }
    });
    child.on('exit', () => { clearTimeout(timer); resolve(0); });
  });
  const ended = new Promise((resolve) => child.on('exit', resolve));
  const sent = port ? await run(1, coreBench, [listFile, NetnsLan.address(2), String(port)]) : { code: 1, out: '', err: 'no port' };
  child.stdin.end();
  await ended;
  if (sent.code !== 0) console.error(`# core over the bridge: ${sent.err || sent.out}`);
  return Number((sent.out.match(/^core_files_per_s ([\d.]+)/m) || [])[1] || 0);
}

// The reference: the same files by tar over one TCP connection from A's namespace to B's.
async function tarOverNc(listFile) {
  const into = fs.mkdtempSync(path.join(os.tmpdir(), 'velmaren-folder-tar-'));
  const receiver = run(2, 'sh', ['-c', `nc -l -N ${TAR_PORT} | tar -xf - -C ${into}`]);
  await new Promise((resolve) => setTimeout(resolve, 300));
  const start = Date.now();
  const sent = await run(1, 'sh', ['-c', `tar -cf - -P -T ${listFile} | nc -N ${NetnsLan.address(2)} ${TAR_PORT}`]);
  const got = await receiver;
  const seconds = (Date.now() - start) / 1000;
  const arrived = regularUnder(into).length;
  fs.rmSync(into, { recursive: true, force: true });
  if (sent.code !== 0 || got.code !== 0) console.error(`# tar | nc: ${sent.err} ${got.err}`);
  return { seconds, arrived };
}

const a = new DesktopHost(lan, 1);
const b = new DesktopHost(lan, 2);
let status = 0;
try {
  console.log(`loadavg ${fs.readFileSync('/proc/loadavg', 'utf8').trim().split(' ')[0]} load`);
  await Promise.all([a.start(), b.start()]);
  a.launch(program, [], { name: 'velmaren-a', env: { LANG: 'zh_CN.UTF-8' } });
  b.launch(program, [], { name: 'velmaren-b', env: { LANG: 'zh_CN.UTF-8' } });
  const [pageA, pageB] = await Promise.all([openMain(a), openMain(b)]);
  for (const page of [pageA, pageB]) {
    await page.evaluate("window.__velmarenShell.invoke('window-show', [])");
    await page.waitForExpression(`!!${STORES}`, 'the main stores', 20000);
  }
  const { onA } = await bindHosts(a, b, { pageA, pageB });
  const idOfB = onA.id;

  // The folder as a drop expands it, then its first FILES regular files.
  const expanded = await pageA.evaluate(`(async () => {
    const ipc = window.electron.ipcRenderer;
    const stat = await ipc.invoke('get-file-stat', ${JSON.stringify(folder)});
    return stat && stat.isDirectory ? ipc.invoke('list-directory-files', ${JSON.stringify(folder)}) : [];
  })()`, 60000);
  const list = (Array.isArray(expanded) ? expanded : []).filter((f) => {
    try {
      return fs.lstatSync(f).isFile();
    } catch {
      return false;
    }
  }).slice(0, FILES);
  const listFile = path.join(artifacts, 'folder_list.txt');
  fs.writeFileSync(listFile, `${list.join('\n')}\n`);
  const bytes = list.reduce((sum, f) => sum + fs.statSync(f).size, 0);
  line('files', list.length, 'files');
  line('bytes', bytes, 'bytes');
  console.log(`# the list: ${listFile}`);

  const storageB = path.join(b.home, 'Documents/VelMaren');
  const trashB = path.join(b.home, '.local/share/Trash/files');
  const received = () => regularUnder(storageB, (f) => f.includes(`${path.sep}.parts${path.sep}`));
  const before = new Set(received());

  await Promise.all([pageA.evaluate(START_SAMPLER), pageB.evaluate(START_SAMPLER)]);
  if (PROFILE) for (const page of [pageA, pageB]) { await page.send('Profiler.enable'); await page.send('Profiler.start'); }
  const trace = TRACE ? startTrace(pageA) : null;
  if (trace) await trace.start();
  const sendStart = Date.now();
  // A's page: the send through its own path; the moment every file of the list reads done.
  await pageA.evaluate(`(() => {
    window.__folderDone = null;
    const stores = ${STORES};
    const paths = ${JSON.stringify(list)};
    let ids = null;
    const orig = stores.service.sendFilesByPath;
    stores.service.sendFilesByPath = (p, d, onIds, o) => orig(p, d, (x) => { ids = x; if (onIds) onIds(x); }, o);
    window.__folderSend = stores.fileSend.sendFilePathsToDevice(paths, ${JSON.stringify(idOfB)})
      .then(() => 'sent', (e) => 'failed: ' + (e && e.message || e));
    stores.service.sendFilesByPath = orig;
    const finalOf = (id) => { const t = stores.transfers.getTransferById(id); return !!t && ['completed', 'failed', 'cancelled'].includes(t.status); };
    // An ended file stays ended: each check goes on from the first file not yet seen ended, so
    // the bench's own watching costs the page no more per check as the list goes by.
    let seen = 0;
    const check = () => {
      while (ids && seen < ids.length && finalOf(ids[seen])) seen += 1;
      if (ids && seen === ids.length) { window.__folderDone = Date.now(); return; }
      setTimeout(check, 50);
    };
    check();
    return true;
  })()`, 60000);

  // Screenshots while the files move (a third of the way), then wait for A's page.
  let shotDuring = false;
  for (;;) {
    const done = await pageA.evaluate('window.__folderDone', 60000).catch(() => null);
    if (done) break;
    if (!shotDuring && received().length - before.size > list.length / 3) {
      shotDuring = true;
      await Promise.all([screenshot(pageA, 'folder_a_during'), screenshot(pageB, 'folder_b_during')]);
    }
    if (Date.now() - sendStart > 30 * 60 * 1000) throw new Error('the folder did not finish in 30 minutes');
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
  const doneAt = await pageA.evaluate('window.__folderDone');
  const outcome = await pageA.evaluate('window.__folderSend', 120000);
  const [rttA, rttB] = await Promise.all([pageA.evaluate(STOP_SAMPLER), pageB.evaluate(STOP_SAMPLER)]);
  if (trace) for (const [name, ms] of await trace.stop()) console.log(`# trace a ${ms.toFixed(0)} ms ${name}`);
  if (PROFILE) {
    for (const [name, page] of [['a', pageA], ['b', pageB]]) {
      const { profile } = await page.send('Profiler.stop', {}, 120000);
      fs.writeFileSync(path.join(artifacts, `profile_${name}.cpuprofile`), JSON.stringify(profile));
      const self = new Map();
      const dt = profile.timeDeltas || [];
      const byId = new Map(profile.nodes.map((n) => [n.id, n]));
      (profile.samples || []).forEach((id, i) => {
        const n = byId.get(id);
        const key = `${n.callFrame.functionName || '(anon)'} ${n.callFrame.url.split('/').pop()}:${n.callFrame.lineNumber}`;
        self.set(key, (self.get(key) || 0) + (dt[i] || 0) / 1000);
      });
      const top = [...self.entries()].sort((x, y) => y[1] - x[1]).slice(0, 25);
      for (const [key, ms] of top) console.log(`# profile ${name} ${ms.toFixed(0)} ms ${key}`);
    }
    for (const [name, page] of [['a', pageA], ['b', pageB]]) {
      console.log(`# events ${name}: ${await page.evaluate("JSON.stringify(Object.entries((window.__events || []).reduce((m, e) => (m[e.event] = (m[e.event] || 0) + 1, m), {})))")}`);
    }
  }
  // The last file's time on B's disk, once B has settled.
  await new Promise((resolve) => setTimeout(resolve, 3000));
  const arrived = received().filter((f) => !before.has(f));
  const lastArrival = Math.max(0, ...arrived.map((f) => fs.statSync(f).mtimeMs));
  const trashed = regularUnder(trashB).length;
  await Promise.all([screenshot(pageA, 'folder_a_after'), screenshot(pageB, 'folder_b_after')]);
  console.log(`# A's send: ${outcome}; samples A ${rttA.length}, B ${rttB.length}`);

  const tar = await tarOverNc(listFile);
  const core = await run(1, coreBench, [listFile]);
  const coreRate = Number((core.out.match(/^core_files_per_s ([\d.]+)/m) || [])[1] || 0);
  if (core.code !== 0) console.error(`# core alone: ${core.err || core.out}`);
  const coreBridgeRate = await coreOverBridge(listFile);

  const ours = list.length / ((doneAt - sendStart) / 1000);
  line('ours_files_per_s', ours, 'files/s');
  line('tar_nc_files_per_s', tar.seconds > 0 ? tar.arrived / tar.seconds : 0, 'files/s');
  line('core_files_per_s', coreRate, 'files/s');
  line('core_bridge_files_per_s', coreBridgeRate, 'files/s');
  line('rtt_p99_a_ms', p99(rttA), 'ms');
  line('rtt_p99_b_ms', p99(rttB), 'ms');
  line('done_lag_s', lastArrival ? (doneAt - lastArrival) / 1000 : NaN, 's');
  line('missing_files', Math.max(0, list.length - arrived.length), 'files');
  line('trashed_files', trashed, 'files');
  line('ratio_vs_core_bridge', coreBridgeRate > 0 ? ours / coreBridgeRate : 0, 'x');
  line('ratio_vs_core', coreRate > 0 ? ours / coreRate : 0, 'x');
} catch (error) {
  console.error(`# folder bench failed: ${error.stack || error}`);
  status = 1;
} finally {
  await Promise.allSettled([a.stop(), b.stop()]);
  lan.destroy();
}
process.exit(status);
