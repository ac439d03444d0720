// The devices page under a large scan result, in the test build of the desktop program on a host
// of its own (a namespace without peers) with Xvfb: 50 bound devices stored before the page
// loads, the discovered tab open, then "scan-start" and one native "scan-end" carrying 250 other
// devices, emitted by the test build's payload channel. Measures the time from that emit to the
// frame after the 250th card is in the page (the cards' entrance animation is not awaited),
// median of 5, against the bar of 200 ms. Beside it, for the reader, the time until that frame's
// style, layout and paint are done (a task posted from the frame's callback runs after them).
// Cards out of view are in the page with their contents but drawn only as they near the
// viewport, so that frame draws the first screenful.
//
// Usage: node bench/devices_view_bench.mjs <velmaren-test-build>   (needs root for the namespace)
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const lib = path.join(HERE, '../tests/e2e/lib');
const { NetnsLan } = await import(path.join(lib, 'netns_lan.mjs'));
const { waitFor } = await import(path.join(lib, 'cdp.mjs'));
const { DesktopHost } = await import(path.join(lib, 'desktop_host.mjs'));
const { openMain } = await import(path.join(lib, 'main_page.mjs'));
const { clickSteady, openDevicesPage } = await import(path.join(lib, 'pairing.mjs'));

const BAR_MS = 200;
const ROUNDS = 5;
const BOUND = 50;
const FOUND = 250;

const program = process.argv[2];
if (!program) {
  console.error('usage: node bench/devices_view_bench.mjs <velmaren-test-build>');
  process.exit(2);
}
const { lan, whyNot } = NetnsLan.create(1);
if (!lan) {
  console.error(`cannot run: ${whyNot}`);
  process.exit(77);
}

const device = (id, i, extra = {}) => ({
  id, name: `Device ${i}`, ip: `198.51.100.${i % 250}`, port: 38888, type: i % 3 ? 'computer' : 'smartphone',
  platform: i % 2 ? 'linux' : 'android', model: `Model ${i}`, ...extra,
});

const host = new DesktopHost(lan, 1);
let status = 0;
try {
  await host.start();
  host.launch(path.resolve(program), [], { name: 'velmaren' });
  let page = await openMain(host);
  const bound = Array.from({ length: BOUND }, (_, i) => device(`bound-${i}`, i, { status: 'offline', lastSeen: Date.now() }));
  await page.evaluate(`window.__velmarenShell.invoke('db:devices:upsertBatch', [${JSON.stringify(bound)}])`);
  // The page loads them at its start: a new page, and its own first scan let to end.
  await page.evaluate('location.reload()').catch(() => {});
  page.close();
  page = await openMain(host);
  await page.waitForExpression("window.__events.some((e) => e.event === 'scan-end')", 'the page\'s first scan to end', 120000);
  // The program's own scans may end more than once; an empty end met during the rounds would
  // clear the list that the next round replaces. Measured once no scan event came for 3 s.
  const scanEvents = "window.__events.filter((e) => /^scan-/.test(e.event)).length";
  let seen = -1;
  await waitFor(async () => {
    const now = await page.evaluate(scanEvents);
    const quiet = now === seen;
    seen = now;
    return quiet;
  }, 'the program\'s scans to end', 120000, 3000);
  await openDevicesPage(page);
  await clickSteady(page, '[data-tab="bound"]', 'the bound tab');
  const listed = await page.waitForExpression(`document.querySelectorAll('[data-panel="bound"] .device-card').length === ${BOUND}`,
    `${BOUND} bound cards`, 20000).then(() => BOUND, () => -1);
  await clickSteady(page, '[data-tab="discovered"]', 'the discovered tab');

  const times = [];
  const drawnTimes = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    const found = Array.from({ length: FOUND }, (_, i) => device(`r${round}-${i}`, i));
    const ms = await page.evaluate(`(async () => {
      const shell = window.__velmarenShell;
      const prefix = 'r${round}-';
      await shell.invoke('test-emit-payload', ['scan-start', null]);
      const shown = new Promise((resolve) => {
        const count = () => document.querySelectorAll('[data-panel="discovered"] .device-card[data-device-id^="' + prefix + '"]').length;
        const observer = new MutationObserver(() => {
          if (count() < ${FOUND}) return;
          observer.disconnect();
          requestAnimationFrame(() => {
            const frame = performance.now();
            const channel = new MessageChannel();
            channel.port1.onmessage = () => resolve({ frame, drawn: performance.now() });
            channel.port2.postMessage(0);
          });
        });
        observer.observe(document.body, { childList: true, subtree: true });
      });
      const start = performance.now();
      shell.invoke('test-emit-payload', ['scan-end', { devices: ${JSON.stringify(found)} }]);
      const { frame, drawn } = await shown;
      return { frame: frame - start, drawn: drawn - start };
    })()`, 60000);
    times.push(ms.frame);
    drawnTimes.push(ms.drawn);
  }
  times.sort((x, y) => x - y);
  drawnTimes.sort((x, y) => x - y);
  const median = times[Math.floor(times.length / 2)];
  console.log(`bound_cards_listed ${listed} cards`);
  console.log(`scan_end_${FOUND}_cards_min ${times[0].toFixed(1)} ms`);
  console.log(`scan_end_${FOUND}_cards_median ${median.toFixed(1)} ms`);
  console.log(`scan_end_${FOUND}_cards_max ${times[times.length - 1].toFixed(1)} ms`);
  console.log(`scan_end_${FOUND}_cards_drawn_median ${drawnTimes[Math.floor(drawnTimes.length / 2)].toFixed(1)} ms`);
  console.log(`bar ${BAR_MS} ms`);
  console.log(`ratio_vs_bar ${(median / BAR_MS).toFixed(2)} x`);
  if (listed !== BOUND || median > BAR_MS) status = 1;
  page.close();
} catch (error) {
  console.error(`bench failed: ${error.message}`);
  status = 1;
} finally {
  await host.stop();
  lan.destroy();
}
process.exit(status);
