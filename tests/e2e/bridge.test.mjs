// The page bridge end to end, in the test build of the desktop program on one host of a private
// LAN: page commands answered by call id, refused requests and facilities, events from later
// launches, the held file shares, Ctrl+Q and its confirmation, a desktop drop with its real path,
// and a page of another origin in the main window getting no answers.
//
// Usage: node bridge.test.mjs <velmaren-test-build> <xdnd-tool> <artifact folder>
// Exits 77 (skipped) without root, since it only runs inside network namespaces.
import fs from 'node:fs';
import path from 'node:path';
import { NetnsLan } from './lib/netns_lan.mjs';
import { DesktopHost } from './lib/desktop_host.mjs';
import { colourCount } from './lib/png.mjs';
import { waitFor, withTimeout } from './lib/cdp.mjs';
import { check, failedCount, finish } from './lib/checks.mjs';
import { eventsNamed, openMain, settled } from './lib/main_page.mjs';

const [program, xdndTool, artifactDir] = process.argv.slice(2);
if (!program || !xdndTool || !artifactDir) {
  console.error('usage: node bridge.test.mjs <velmaren-test-build> <xdnd-tool> <artifact folder>');
  process.exit(2);
}
fs.mkdirSync(artifactDir, { recursive: true });

const lan = NetnsLan.createOrSkip(1);
const host = new DesktopHost(lan, 1);
const launches = [];
try {
  await host.start();
  const main = host.launch(program, [], { name: 'velmaren' });
  launches.push(main);
  const page = await openMain(host);

  // Calls by id: each of 20 concurrent delays resolves with its own value, the slowest first.
  const values = await page.evaluate(`Promise.all(Array.from({ length: 20 }, (_, i) =>
    window.__velmarenShell.invoke('test-delay', [(20 - i) * 15, { call: i }])))`, 15000);
  check(JSON.stringify(values) === JSON.stringify(Array.from({ length: 20 }, (_, i) => ({ call: i }))),
    '20 concurrent delay calls resolve with their own values', JSON.stringify(values));

  const refusals = [
    { what: 'a request without "args"', expr: "window.__velmarenShell.command('ipc_invoke', { channel: 'nope' })",
      expect: (r) => typeof r.error === 'string' && r.error.includes('args') },
    { what: 'a request whose "channel" is no string',
      expr: "window.__velmarenShell.command('ipc_invoke', { channel: 7, args: [] })",
      expect: (r) => typeof r.error === 'string' && r.error.includes('channel') },
    { what: 'a command outside the table', expr: "window.__velmarenShell.command('ipc_other', { channel: 'x', args: [] })",
      expect: (r) => typeof r.error === 'string' && r.error.includes('ipc_other') },
    { what: 'an unknown channel', expr: "window.__velmarenShell.invoke('nope', [])",
      expect: (r) => r.value && r.value.success === false && r.value.error === 'unsupported channel: nope' },
    { what: 'a window action of the shell', expr: "window.__velmarenShell.call('window:show')",
      expect: (r) => typeof r.error === 'string' && r.error.includes('not allowed') },
    { what: 'ending the process', expr: "window.__velmarenShell.call('process:exit')",
      expect: (r) => typeof r.error === 'string' && r.error.includes('not allowed') },
    { what: 'opening a file URL', expr: "window.__velmarenShell.call('opener:open-url', { url: 'file:///etc/passwd' })",
      expect: (r) => typeof r.error === 'string' && r.error.includes('not allowed') },
    { what: 'the notification permission', expr: "window.__velmarenShell.call('notification:permission')",
      expect: (r) => r.value === 'granted' },
    { what: 'a window query', expr: "window.__velmarenShell.call('window:list')",
      expect: (r) => Array.isArray(r.value) && r.value.includes('main') },
    { what: 'a web notification', expr: "(new Notification('t', { body: 'b' }), Notification.permission)",
      expect: (r) => r.value === 'granted' },
  ];
  for (const { what, expr, expect } of refusals) {
    const result = await page.evaluate(settled(expr));
    check(expect(result), `the bridge answers ${what} as it should`, JSON.stringify(result));
  }

  // Events: a page emit to its own label and to all arrives; to a missing label is an error.
  await page.evaluate("window.__velmarenShell.emitTo('main', 'page-to-main', { n: 1 })");
  await page.evaluate("window.__velmarenShell.emit('page-to-all', [1, 'two'])");
  const heard = await page.waitForExpression(`(() => {
    const names = window.__events.map((e) => e.event);
    return names.includes('page-to-main') && names.includes('page-to-all') && window.__events;
  })()`, 'the page-emitted events').catch(() => []);
  check(heard.length > 0, 'events emitted by a page reach the labelled window and all windows');
  const missing = await page.evaluate(settled("window.__velmarenShell.emitTo('nowhere', 'x', null)"));
  check(typeof missing.error === 'string' && missing.error.includes('nowhere'), 'an emit to a missing label fails',
    JSON.stringify(missing));

  // Core events from several threads arrive in order per emitter. Many travel together, yet
  // each is handled after the page's reactions to the one before it, as if it had come alone.
  await page.evaluate(`(() => {
    window.__reactions = { events: 0, overtaken: 0 };
    let reacting = false;
    window.__velmarenShell.listen('order-check', () => {
      window.__reactions.events += 1;
      if (reacting) window.__reactions.overtaken += 1;
      reacting = true;
      Promise.resolve().then(() => { reacting = false; });
    });
  })()`);
  const emitted = await page.evaluate("window.__velmarenShell.invoke('test-emit', [4, 250, 'order-check'])", 15000);
  const order = await page.waitForExpression(`(() => {
    const seen = window.__events.filter((e) => e.event === 'order-check');
    if (seen.length < 1000) return null;
    const next = {};
    for (const { payload } of seen) {
      if ((next[payload.emitter] ?? 0) !== payload.seq) return { outOfOrder: payload };
      next[payload.emitter] = payload.seq + 1;
    }
    return { count: seen.length };
  })()`, 'the emitted events', 15000).catch((error) => ({ error: error.message }));
  check(emitted.emitted === 1000 && order.count === 1000, '1000 events from 4 threads arrive in order',
    JSON.stringify({ emitted, order }));
  const reactions = await page.evaluate('window.__reactions');
  check(reactions.events === 1000 && reactions.overtaken === 0,
    'each event is handled after the reactions to the one before it', JSON.stringify(reactions));

  // A later launch from another folder: its relative path arrives absolute.
  const elsewhere = path.join(host.root, 'elsewhere');
  fs.mkdirSync(elsewhere);
  fs.writeFileSync(path.join(elsewhere, 'rel.txt'), 'x');
  const second = host.launch(program, ['rel.txt'], { cwd: elsewhere, name: 'second' });
  await withTimeout(second.exited, 'the second launch to exit', 15000);
  const share = await page.waitForExpression(
    "window.__events.find((e) => e.event === 'on-external-file-share')", 'the file share event', 10000).catch(() => null);
  check(share && JSON.stringify(share.payload) === JSON.stringify([path.join(elsewhere, 'rel.txt')]),
    'a later launch\'s relative path reaches the page absolute', JSON.stringify(share));

  // A desktop drop on "main" reaches its page with the real path.
  await page.evaluate("window.__velmarenShell.invoke('window-show', [])");
  await page.waitForExpression("document.visibilityState === 'visible'", 'the main window shown', 10000);
  const dropped = path.join(host.root, 'drop me.txt');
  fs.writeFileSync(dropped, 'drop');
  const source = host.launch(xdndTool, ['source', dropped], { name: 'xdnd-source' });
  launches.push(source);
  await source.waitForLine(/^ready$/, 10000);
  const sourceWindow = await host.windowOf(source.child.pid);
  const mainWindow = await host.windowOf(main.child.pid);
  const geometry = host.run('xdotool', ['getwindowgeometry', mainWindow]).stdout || '';
  const [, mx, my] = /Position: (\d+),(\d+)/.exec(geometry) || [0, 300, 300];
  const [tx, ty] = [Number(mx) + 400, Number(my) + 300];
  host.run('xdotool', ['mousemove', '--window', sourceWindow, '60', '60']);
  host.run('xdotool', ['mousedown', '1']);
  for (const [x, y] of [[200, 200], [tx - 20, ty - 20], [tx, ty], [tx + 5, ty + 5]]) {
    host.run('xdotool', ['mousemove', String(x), String(y)]);
    await new Promise((resolve) => setTimeout(resolve, 150));
  }
  host.run('xdotool', ['mouseup', '1']);
  const drop = await page.waitForExpression("window.__events.find((e) => e.event === 'drag-drop')",
    'the drop event', 10000).catch(() => null);
  check(drop && JSON.stringify(drop.payload.paths) === JSON.stringify([dropped]) &&
    drop.payload.position && drop.payload.position.x > 0,
    'a desktop drop on "main" carries the real path and a position', JSON.stringify(drop));
  const entered = await eventsNamed(page, 'drag-enter');
  check(entered.length > 0 && entered[0].payload.paths[0] === dropped, 'the drag entering carries the path too',
    JSON.stringify(entered));

  const shot = await page.screenshot();
  fs.writeFileSync(path.join(artifactDir, 'bridge-main.png'), shot);
  check(colourCount(shot) > 2, 'the main window draws');

  // A page of another origin in the main window: the channel is still there, nothing answers.
  const site = path.join(host.root, 'site');
  fs.mkdirSync(site);
  fs.writeFileSync(path.join(site, 'index.html'), '<!doctype html><title>elsewhere</title><p>elsewhere</p>');
  const server = host.launch('python3', ['-m', 'http.server', '8765', '--bind', '127.0.0.1', '--directory', site],
    { name: 'http.server' });
  launches.push(server);
  await waitFor(() => host.run('python3', ['-c',
    "import urllib.request; urllib.request.urlopen('http://127.0.0.1:8765/index.html', timeout=2)"]).status === 0,
  'the web server', 10000, 200);
  await page.send('Page.enable');
  await page.send('Page.navigate', { url: 'http://127.0.0.1:8765/index.html' });
  await page.waitForExpression("location.href.startsWith('http://127.0.0.1:8765') && document.readyState === 'complete'",
    'the other site loaded', 10000);
  const offsite = await page.evaluate(`Promise.all([
    ${settled("window.__velmarenShell.invoke('test-delay', [0, 'x'])", 2000)},
    ${settled("window.__velmarenShell.call('window:list')", 2000)},
    ${settled("window.__velmarenShell.command('ipc_invoke', { channel: 'nope' })", 2000)},
  ])`, 10000);
  check(offsite.every((r) => r.silent === true), 'a page of another origin gets no answers', JSON.stringify(offsite));
  await page.send('Page.navigate', { url: 'velmaren://localhost/index.html' });
  await page.waitForExpression("location.href.startsWith('velmaren:') && document.readyState === 'complete' && !!window.__events",
    'our page back', 10000);
  const back = await page.evaluate(settled("window.__velmarenShell.invoke('test-delay', [0, 'back'])"));
  check(back.value === 'back', 'our page answers again after the navigation', JSON.stringify(back));

  // Ctrl+Q asks the main page; its confirmation ends the program with 0.
  await page.evaluate("window.__velmarenShell.invoke('window-show', [])");
  host.run('xdotool', ['windowfocus', '--sync', mainWindow]);
  host.run('xdotool', ['key', '--window', mainWindow, 'ctrl+q']);
  const asked = await page.waitForExpression(
    "window.__events.some((e) => e.event === 'confirm-quit-request')", 'the quit question', 10000).catch(() => false);
  check(asked === true, 'Ctrl+Q makes the page hear "confirm-quit-request"');
  await page.evaluate("window.__velmarenShell.send('confirm-quit', [])").catch(() => {});
  const ended = await withTimeout(main.exited, 'the program to end after the confirmation', 10000)
    .catch(() => ({ code: 'still running' }));
  check(ended.code === 0, 'the page\'s "confirm-quit" ends the program with 0', JSON.stringify(ended));
  page.close();

  // A cold start that opens a file while its main page holds back "renderer-ready": the path
  // arrives after __ready(), once.
  const folder = path.join(host.root, 'later');
  fs.mkdirSync(folder);
  fs.writeFileSync(path.join(folder, 'a.txt'), 'a');
  const held = host.launch(program, ['--open', 'a.txt'],
    { cwd: folder, name: 'velmaren-held', env: { VELMAREN_TEST_HOLD_READY: '1' } });
  launches.push(held);
  const heldPage = await openMain(host);
  await heldPage.waitForExpression("typeof window.__ready === 'function'", 'the held page');
  // A round trip through the core's event path: anything emitted for the file before it is here.
  await heldPage.evaluate("window.__velmarenShell.invoke('test-emit', [1, 1, 'marker'])");
  await heldPage.waitForExpression("window.__events.some((e) => e.event === 'marker')", 'the marker event');
  const early = await eventsNamed(heldPage, 'on-external-file-share');
  check(early.length === 0, 'nothing is shared before __ready()', JSON.stringify(early));
  await heldPage.evaluate('window.__ready()');
  await heldPage.waitForExpression("window.__events.some((e) => e.event === 'on-external-file-share')",
    'the held share', 10000).catch(() => {});
  await heldPage.evaluate("window.__velmarenShell.invoke('test-emit', [1, 1, 'marker2'])");
  await heldPage.waitForExpression("window.__events.some((e) => e.event === 'marker2')", 'the second marker');
  const late = await eventsNamed(heldPage, 'on-external-file-share');
  check(late.length === 1 && JSON.stringify(late[0].payload) === JSON.stringify([path.join(folder, 'a.txt')]),
    'the held path arrives after __ready(), once', JSON.stringify(late));
  heldPage.close();
} catch (error) {
  check(false, `the run went through: ${error.message}`);
} finally {
  if (failedCount()) {
    for (const launch of launches) fs.writeFileSync(path.join(artifactDir, `${launch.name}.log`), launch.output());
  }
  await host.stop();
  lan.destroy();
}
finish();
