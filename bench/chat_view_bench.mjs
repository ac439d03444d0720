// The chat page with a long conversation, in the test build of the desktop program (a namespace
// of its own, Xvfb): 10,000 messages of one bound device are stored before the main page starts
// (the settings record keeps 10,000); then, as the user does it with CDP input: a click on that
// conversation until its newest message is painted (median of 5, the page reloaded between
// runs), wheel scrolling (one step of 1000 px a frame) up to the oldest message with the frames
// counted by a requestAnimationFrame counter, and a query typed into the chat search window until
// its hits are painted (median of 5). Prints "name value unit" lines; ends with the worst of the three
// against its bar.
//
// Usage: node bench/chat_view_bench.mjs <velmaren-test-build>   (needs root for the namespace)
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const lib = path.join(HERE, '../tests/e2e/lib');
const { NetnsLan } = await import(path.join(lib, 'netns_lan.mjs'));
const { DesktopHost } = await import(path.join(lib, 'desktop_host.mjs'));
const { clickSteady } = await import(path.join(lib, 'pairing.mjs'));

const MESSAGES = 10000;
const RUNS = 5;
const WHEEL_PX = 1000;
const BAR_NEWEST_MS = 300;
const BAR_SCROLL_FPS = 50;
const BAR_SEARCH_MS = 100;
const DEVICE = { id: 'bench-peer-1', name: 'Bench Peer', ip: '192.0.2.77', port: 38888, type: 'phone', platform: 'android' };

const program = process.argv[2];
if (!program) {
  console.error('usage: node bench/chat_view_bench.mjs <velmaren-test-build>');
  process.exit(2);
}
const median = (values) => values.slice().sort((x, y) => x - y)[Math.floor(values.length / 2)];

async function mouse(page, box, extra = {}) {
  const event = { x: box.x, y: box.y, button: 'left', clickCount: 1, ...extra };
  await page.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: box.x, y: box.y });
  await page.send('Input.dispatchMouseEvent', { type: 'mousePressed', ...event });
  await page.send('Input.dispatchMouseEvent', { type: 'mouseReleased', ...event });
}

const boxOf = (page, selector) => page.waitForExpression(`(() => {
  const e = document.querySelector(${JSON.stringify(selector)});
  if (!e) return null;
  const r = e.getBoundingClientRect();
  return r.width > 0 ? { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) } : null;
})()`, selector, 30000);

async function openMainPage(host) {
  await host.waitForDevtools(30000);
  const page = await host.cdp.pageByUrl('velmaren://localhost/index.html', 30000);
  await page.waitForExpression("document.readyState === 'complete' && !!window.__velmarenShell", 'the main page', 30000);
  return page;
}

// A new document in the main window: the old one is marked so that it is not taken for the new.
async function reloadPage(host, page) {
  await page.evaluate('window.__benchStale = true; setTimeout(() => location.reload(), 0)');
  const fresh = await openMainPage(host);
  await fresh.waitForExpression("!window.__benchStale && document.readyState === 'complete' && !!window.__velmarenShell", 'the reloaded page', 30000);
  return fresh;
}

const { lan, whyNot } = NetnsLan.create(1);
if (!lan) {
  console.error(`cannot run: ${whyNot}`);
  process.exit(77);
}
const host = new DesktopHost(lan, 1);
let status = 0;
let run;
try {
  await host.start();
  // Seeding: the device and the messages through the database channels, then a fresh start.
  run = host.launch(path.resolve(program), [], { name: 'velmaren' });
  let page = await openMainPage(host);
  await page.evaluate(`(async () => {
    const shell = window.__velmarenShell;
    const now = Date.now();
    await shell.invoke('db:devices:upsert', [{ ...${JSON.stringify(DEVICE)}, status: 'offline', boundAt: now - 86400000, lastSeen: now }]);
    const batch = [];
    for (let i = 0; i < ${MESSAGES}; i += 1) {
      batch.push({ id: 'bench-msg-' + i, type: 'text', content: (i % 97 === 0 ? 'needle ' : 'message ') + i + ' lorem ipsum dolor sit amet',
        deviceId: ${JSON.stringify(DEVICE.id)}, deviceName: 'Bench Peer', direction: i % 2 ? 'send' : 'receive', sendStatus: 'sent',
        timestamp: now - (${MESSAGES} - i) * 60000 });
      if (batch.length === 1000) await shell.invoke('db:chat:addMessages', [batch.splice(0)]);
    }
    const record = JSON.parse(localStorage.getItem('app-settings') || '{}');
    record.chatMessageLimit = ${MESSAGES};
    localStorage.setItem('app-settings', JSON.stringify(record));
    localStorage.removeItem('chat-last-device');
  })()`, 120000);
  // A fresh page over the stored messages. Not a restart: the page storage of a program ended by
  // a signal may not have reached the disk, and a limit of 500 at load would trim the 10,000.
  page = await reloadPage(host, page);
  const loaded = await page.evaluate(`(async () => {
    const all = await window.__velmarenShell.invoke('db:chat:getAll', []);
    return { stored: (all[${JSON.stringify(DEVICE.id)}] || []).length, limit: JSON.parse(localStorage.getItem('app-settings')).chatMessageLimit };
  })()`);
  if (loaded.stored !== MESSAGES || loaded.limit !== MESSAGES) throw new Error(`seeding: ${JSON.stringify(loaded)}`);

  // Newest message after a click on the conversation.
  const newest = [];
  for (let i = 0; i < RUNS; i += 1) {
    if (i > 0) {
      await page.evaluate("localStorage.removeItem('chat-last-device')");
      page = await reloadPage(host, page);
    }
    await page.evaluate("location.hash = '#/chat'");
    const row = `.chat-device[data-device-id="${DEVICE.id}"]`;
    await page.waitForExpression(`!!document.querySelector(${JSON.stringify(row)}) && !!document.querySelector('.chat-device__time') &&
      document.querySelector('.chat-device__preview').textContent.includes('${MESSAGES - 1}')`, 'the loaded conversation row', 60000);
    const box = await boxOf(page, row);
    await page.evaluate(`(() => {
      window.__bench = { done: null };
      window.addEventListener('mousedown', () => {
        const start = performance.now();
        const probe = () => {
          if (document.querySelector('[data-row-id="bench-msg-${MESSAGES - 1}"]')) {
            requestAnimationFrame(() => requestAnimationFrame(() => { window.__bench.done = performance.now() - start; }));
          } else requestAnimationFrame(probe);
        };
        probe();
      }, { capture: true, once: true });
    })()`);
    await mouse(page, box);
    newest.push(await page.waitForExpression('window.__bench.done', 'the newest message painted', 30000));
  }
  const newestMs = median(newest);
  console.log(`chat_open_newest_ms ${newestMs.toFixed(1)} ms`);

  // Wheel scrolling up to the oldest message, frames counted meanwhile.
  const listBox = await boxOf(page, '[data-chat-list]');
  await new Promise((resolve) => setTimeout(resolve, 1000));
  await page.evaluate(`(() => {
    window.__frames = 0;
    const count = () => { window.__frames += 1; window.__frameLoop = requestAnimationFrame(count); };
    window.__frameLoop = requestAnimationFrame(count);
  })()`);
  const scrollStart = Date.now();
  let reached = false;
  // One wheel step per frame, as a fast continuous wheel gives them; the check reads only the
  // first row, not the whole list.
  const atOldest = `(() => {
    const list = document.querySelector('[data-chat-list]');
    const first = list.querySelector('.chat-row');
    return !!first && first.dataset.rowId === 'bench-msg-0' && list.scrollTop < 5;
  })()`;
  while (Date.now() - scrollStart < 180000) {
    await page.send('Input.dispatchMouseEvent', { type: 'mouseWheel', x: listBox.x, y: listBox.y, deltaX: 0, deltaY: -WHEEL_PX });
    reached = await page.evaluate(`new Promise((resolve) => requestAnimationFrame(() => resolve(${atOldest})))`);
    if (reached) break;
  }
  const frames = await page.evaluate('cancelAnimationFrame(window.__frameLoop), window.__frames');
  const scrollSeconds = (Date.now() - scrollStart) / 1000;
  const fps = frames / scrollSeconds;
  console.log(`chat_scroll_to_oldest_s ${scrollSeconds.toFixed(2)} s`);
  console.log(`chat_scroll_fps ${fps.toFixed(1)} frames/s`);
  if (!reached) {
    console.error('the oldest message was not reached');
    status = 1;
  }
  // Back down a stretch: rows that left the page while far away are drawn again before they show
  // (the middle of the list is in a block that has its rows at each step, never a stand-in).
  for (let i = 0; i < 40 && reached; i += 1) {
    await page.send('Input.dispatchMouseEvent', { type: 'mouseWheel', x: listBox.x, y: listBox.y, deltaX: 0, deltaY: WHEEL_PX });
    const shown = await page.evaluate(`new Promise((resolve) => requestAnimationFrame(() => {
      const hit = document.elementFromPoint(${listBox.x}, ${listBox.y});
      const block = hit && hit.closest('.chat-block');
      resolve(block && !block.classList.contains('chat-block--far') && block.querySelector('.chat-row') ? '' : (hit ? hit.className : 'nothing'));
    }))`);
    if (shown !== '') {
      console.error(`scrolling back down showed no message at the middle of the list (${shown}) at step ${i}`);
      status = 1;
      break;
    }
  }

  // A query typed into the search window until its hits are painted.
  await clickSteady(page, '[data-action="more"]', 'the more button');
  await clickSteady(page, '[data-action="search"]', 'the search command');
  const search = await host.cdp.pageByUrl('velmaren://localhost/chatSearch.html', 30000);
  await search.waitForExpression(`document.querySelectorAll('.chat-search__row').length > 0`, 'the search window', 30000);
  const searchTimes = [];
  const expected = Math.ceil(MESSAGES / 97);
  for (let i = 0; i < RUNS; i += 1) {
    const field = await boxOf(search, '[data-field="query"]');
    await mouse(search, field);
    // The whole conversation listed again, and drawn, before the query is typed.
    await search.evaluate(`(() => { const f = document.querySelector('[data-field="query"]'); f.value = ''; f.dispatchEvent(new Event('input')); })()`);
    await search.waitForExpression(`document.querySelectorAll('.chat-search__row').length > 0 && !document.querySelector('mark.kw')`,
      'the unfiltered list', 30000);
    await search.evaluate('new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))))');
    await search.evaluate(`(() => {
      const f = document.querySelector('[data-field="query"]');
      window.__bench = { done: null };
      f.addEventListener('beforeinput', () => {
        const start = performance.now();
        const probe = () => {
          const rows = document.querySelectorAll('.chat-search__row');
          if (rows.length > 0 && rows.length <= ${expected} && rows[0].querySelector('mark.kw')) {
            requestAnimationFrame(() => { window.__bench.done = performance.now() - start; });
          } else requestAnimationFrame(probe);
        };
        probe();
      }, { once: true });
    })()`);
    await search.send('Input.insertText', { text: 'needle' });
    searchTimes.push(await search.waitForExpression('window.__bench.done', 'the search hits painted', 30000));
  }
  const searchMs = median(searchTimes);
  console.log(`chat_search_hits_ms ${searchMs.toFixed(1)} ms`);

  // A click on a hit far from the part of the conversation in view (its rows are not in the page)
  // brings that message into view, highlighted.
  const target = await search.waitForExpression(`(() => {
    const row = [...document.querySelectorAll('.chat-search__row')].find((r) => Number(r.dataset.msgId.split('-').pop()) >= ${MESSAGES - 500});
    return row ? row.dataset.msgId : null;
  })()`, 'a hit among the newest messages', 10000);
  await mouse(search, await boxOf(search, `.chat-search__row[data-msg-id="${target}"]`));
  try {
    await page.waitForExpression(`(() => {
      const list = document.querySelector('[data-chat-list]');
      const row = list && list.querySelector('[data-row-id="${target}"]');
      if (!row || !row.classList.contains('highlight-msg')) return false;
      const a = row.getBoundingClientRect();
      const b = list.getBoundingClientRect();
      return a.top >= b.top && a.bottom <= b.bottom;
    })()`, 'the clicked hit in view and highlighted', 15000);
  } catch (error) {
    console.error(`the clicked search hit ${target}: ${error.message}`);
    status = 1;
  }

  const ratio = Math.max(newestMs / BAR_NEWEST_MS, BAR_SCROLL_FPS / Math.max(fps, 0.001), searchMs / BAR_SEARCH_MS);
  console.log(`ratio_vs_bar ${ratio.toFixed(2)} x`);
  if (ratio > 1) status = 1;
} catch (error) {
  console.error(`bench failed: ${error.message}`);
  if (run) console.error(run.output().slice(-4000));
  status = 1;
} finally {
  await host.stop();
  lan.destroy();
}
process.exit(status);
