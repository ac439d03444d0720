// The transfer history with 10,000 stored transfers, in the test build of the desktop program on
// a loopback-only namespace with Xvfb: from a real click on the rail's history entry to the first
// paint of its rows (a fresh page each time, median of 5), then the list scrolled end to end by
// wheel input while a requestAnimationFrame counter runs (the rows reached: those the list holds,
// drawn or not). Prints "name value unit" lines and ends
// with ratio_vs_bar, the worse of the two against its bar (at most 1 meets both).
//
// Usage: node bench/history_view_bench.mjs <velmaren-test-build>   (needs root for the namespace)
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const lib = path.join(HERE, '../tests/e2e/lib');
const { NetnsLan } = await import(path.join(lib, 'netns_lan.mjs'));
const { DesktopHost } = await import(path.join(lib, 'desktop_host.mjs'));
const { openMain } = await import(path.join(lib, 'main_page.mjs'));

const ROWS = 10000;
const RUNS = 5;
const BAR_FIRST_PAINT_MS = 300;
const BAR_FPS = 50;
const HISTORY = '[data-test="history-item"]';

const program = process.argv[2];
if (!program) {
  console.error('usage: node bench/history_view_bench.mjs <velmaren-test-build>');
  process.exit(2);
}
const { lan, whyNot } = NetnsLan.create(1);
if (!lan) {
  console.error(`cannot run: ${whyNot}`);
  process.exit(77);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function mouse(page, type, x, y, extra = {}) {
  await page.send('Input.dispatchMouseEvent', { type, x, y, ...extra });
}

async function clickAt(page, selector) {
  const box = await page.waitForExpression(`(() => {
    const e = document.querySelector(${JSON.stringify(selector)});
    if (!e) return null;
    const r = e.getBoundingClientRect();
    return r.width > 0 ? { x: r.x + r.width / 2, y: r.y + r.height / 2 } : null;
  })()`, `a visible ${selector}`, 20000);
  await mouse(page, 'mouseMoved', box.x, box.y);
  await mouse(page, 'mousePressed', box.x, box.y, { button: 'left', clickCount: 1 });
  await mouse(page, 'mouseReleased', box.x, box.y, { button: 'left', clickCount: 1 });
}

const host = new DesktopHost(lan, 1);
let status = 0;
try {
  await host.start();
  let main = host.launch(path.resolve(program), [], { name: 'velmaren' });
  let page = await openMain(host);
  await page.waitForExpression("!!document.querySelector('.nav-rail')", 'the shell', 20000);

  // The rows, stored before the measured start, with a history limit that keeps them all.
  await page.evaluate(`(async () => {
    const record = JSON.parse(localStorage.getItem('app-settings') || '{}');
    record.historyLimit = ${ROWS};
    localStorage.setItem('app-settings', JSON.stringify(record));
    await window.__velmarenShell.invoke('set-history-limit', [${ROWS}]);
    const now = Date.now();
    for (let i = 0; i < ${ROWS}; i += 1) {
      const text = i % 5 === 0;
      await window.__velmarenShell.invoke('db:transfers:add', [{
        id: 'transfer_' + (now - i) + '_bench' + i, type: text ? 'text' : 'file',
        name: text ? 'note ' + i : 'file-' + i + '.bin', content: text ? 'note ' + i : undefined,
        filePath: text ? undefined : '/tmp/bench/file-' + i + '.bin', size: 1000 + i, mimeType: text ? 'text/plain' : 'application/octet-stream',
        status: 'completed', progress: 100, speed: 0, deviceId: 'bench-device', deviceName: 'Bench', direction: i % 2 ? 'send' : 'receive',
        timestamp: now - i * 1000, createdAt: now - i * 1000,
      }]);
    }
    return true;
  })()`, 600000);
  page.close();
  main.child.kill('SIGTERM');
  await main.exited;
  main = host.launch(path.resolve(program), [], { name: 'velmaren-again' });
  page = await openMain(host);
  await page.evaluate("window.__velmarenShell.invoke('window-show', [])");
  await new Promise((resolve) => setTimeout(resolve, 2500));

  const firstPaints = [];
  for (let run = 0; run < RUNS; run += 1) {
    if (run > 0) {
      await page.send('Page.reload', {});
      await page.waitForExpression("document.readyState === 'complete' && !!document.querySelector('.nav-rail')", 'the page again', 20000);
      // The stores load the rows at start; the click comes once that is long done.
      await new Promise((resolve) => setTimeout(resolve, 2500));
    }
    await page.evaluate(`new Promise((resolve) => {
      const check = () => (document.querySelector('.nav-rail__link[data-path="/history"]') ? resolve(true) : setTimeout(check, 50));
      check();
    })`, 20000);
    await page.evaluate(`(() => {
      window.__paint = null;
      window.addEventListener('mousedown', () => {
        const start = performance.now();
        const look = () => {
          if (document.querySelector(${JSON.stringify(HISTORY)})) {
            requestAnimationFrame(() => setTimeout(() => (window.__paint = performance.now() - start), 0));
          } else {
            requestAnimationFrame(look);
          }
        };
        look();
      }, { capture: true, once: true });
      return true;
    })()`);
    await clickAt(page, '.nav-rail__link[data-path="/history"]');
    const ms = await page.waitForExpression('window.__paint', 'the first rows painted', 30000);
    const rows = await page.evaluate(`document.querySelectorAll(${JSON.stringify(HISTORY)}).length`);
    if (rows === 0) throw new Error('no rows shown');
    firstPaints.push(ms);
  }
  const total = await page.evaluate(`Number((document.querySelector('[data-test="history-more"]')?.textContent.match(/\\/(\\d+)/) || [0, 0])[1])`);
  console.log(`history_rows_stored ${total || ROWS} rows`);

  // The list scrolled end to end by wheel input, frames counted while it moves.
  await clickAt(page, '[data-test="view-list"]');
  const box = await page.evaluate(`(() => { const r = document.querySelector('[data-test="history-scroll"]').getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`);
  await page.evaluate(`(() => {
    window.__frames = 0;
    window.__counting = true;
    const tick = () => { window.__frames += 1; if (window.__counting) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    window.__scrollStart = performance.now();
    return true;
  })()`);
  const atEnd = `(() => { const s = document.querySelector('[data-test="history-scroll"]');
    return !document.querySelector('[data-test="history-more"]') && s.scrollTop + s.clientHeight >= s.scrollHeight - 2; })()`;
  for (let i = 0; i < 20000; i += 1) {
    await mouse(page, 'mouseWheel', box.x, box.y, { deltaX: 0, deltaY: 600 });
    if (i % 10 === 9 && await page.evaluate(atEnd)) break;
  }
  const scroll = await page.evaluate(`(() => { window.__counting = false;
    return { frames: window.__frames, ms: performance.now() - window.__scrollStart,
      rows: Number(document.querySelector('[data-test="history-items"]').dataset.shown) }; })()`);
  const fps = scroll.frames / (scroll.ms / 1000);

  const paint = median(firstPaints);
  console.log(`history_first_paint_median ${paint.toFixed(1)} ms`);
  console.log(`history_first_paint_max ${Math.max(...firstPaints).toFixed(1)} ms`);
  console.log(`history_first_paint_bar ${BAR_FIRST_PAINT_MS} ms`);
  console.log(`history_scroll_rows ${scroll.rows} rows`);
  console.log(`history_scroll_time ${(scroll.ms / 1000).toFixed(2)} s`);
  console.log(`history_scroll_fps ${fps.toFixed(1)} frames/s`);
  console.log(`history_scroll_fps_bar ${BAR_FPS} frames/s`);
  const ratio = Math.max(paint / BAR_FIRST_PAINT_MS, BAR_FPS / fps);
  console.log(`ratio_vs_bar ${ratio.toFixed(2)} x`);
} catch (error) {
  console.error(`bench failed: ${error.stack || error.message}`);
  status = 1;
} finally {
  await host.stop();
  lan.destroy();
}
process.exit(status);
