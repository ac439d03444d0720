// Page commands end to end, in the desktop program on one host of a private LAN: a click on a
// button of the main page creates a share link whose page a browser on the LAN gets, and a
// favorite stored from the page comes back whole after the program started again.
//
// Usage: node page_commands.test.mjs <velmaren> <artifact folder>
// Exits 77 (skipped) without root, since it only runs inside network namespaces.
import fs from 'node:fs';
import path from 'node:path';
import { NetnsLan } from './lib/netns_lan.mjs';
import { DesktopHost } from './lib/desktop_host.mjs';
import { withTimeout } from './lib/cdp.mjs';
import { check, failedCount, finish } from './lib/checks.mjs';
import { openMain } from './lib/main_page.mjs';

const [program, artifactDir] = process.argv.slice(2);
if (!program || !artifactDir) {
  console.error('usage: node page_commands.test.mjs <velmaren> <artifact folder>');
  process.exit(2);
}
fs.mkdirSync(artifactDir, { recursive: true });

// The share code alphabet: no 0, 1, l or o.
const SHARE_URL = /^http:\/\/[0-9.]+:38888\/s\/[2-9a-kmnp-z]{4}$/;

const lan = NetnsLan.createOrSkip(1);
const host = new DesktopHost(lan, 1);
const launches = [];
try {
  await host.start();
  let main = host.launch(program, [], { name: 'velmaren' });
  launches.push(main);
  let page = await openMain(host);
  await page.evaluate("window.__velmarenShell.invoke('window-show', [])");
  await page.waitForExpression("document.visibilityState === 'visible'", 'the main window shown', 10000);

  // A button of the test's own on the main page, clicked for real.
  const shared = path.join(host.home, 'report 2026.txt');
  fs.writeFileSync(shared, 'shared by link\n');
  await page.evaluate(`(() => {
    const button = document.createElement('button');
    button.id = 'share-test';
    button.textContent = 'share';
    button.style.cssText = 'position:fixed;left:20px;top:20px;width:120px;height:40px;z-index:99';
    button.addEventListener('click', () => {
      window.__velmarenShell.invoke('create-share-link', [${JSON.stringify(shared)}]).then(
        (value) => { window.__shareReply = { value }; }, (error) => { window.__shareReply = { error: String(error) }; });
    });
    document.body.appendChild(button);
  })()`);
  await page.click('#share-test');
  const reply = await page.waitForExpression('window.__shareReply', 'the share link reply', 10000).catch(() => null);
  const url = reply && reply.value && reply.value.url;
  check(reply && reply.value && reply.value.success === true && SHARE_URL.test(url),
    'the click creates a share link on port 38888 with a code of the alphabet', JSON.stringify(reply));
  check(reply && reply.value && reply.value.share && reply.value.share.filePath === shared &&
    reply.value.share.fileName === 'report 2026.txt' && reply.value.share.url === url,
  'the reply carries the share entry', JSON.stringify(reply && reply.value && reply.value.share));
  // A later round trip: any second event for that one creation would have arrived by now.
  const links = await page.evaluate("window.__velmarenShell.invoke('get-share-links', [])");
  const updates = await page.evaluate("window.__events.filter((e) => e.event === 'share-list-updated').length");
  check(updates === 1, 'the page hears "share-list-updated" once', String(updates));
  check(links && links.success === true && Array.isArray(links.shares) && links.shares.some((s) => s.url === url),
    'the share list holds the new link', JSON.stringify(links));

  if (url) {
    const fetched = host.run('curl', ['-s', '--max-time', '8', '-D', '-', url]);
    const answer = fetched.stdout || '';
    check(fetched.status === 0 && /^HTTP\/1\.1 200/.test(answer) && /content-type: text\/html/i.test(answer) &&
      /<html/i.test(answer) && answer.includes(`'${url.slice(-4)}'`), 'a browser on the LAN gets the share page of the link',
    `${fetched.status} ${answer.slice(0, 200)}`);
  }

  // A favorite with the page's own members, listed whole after a restart.
  const favorite = { id: 'fav-1765000000000-e2e', type: 'text', content: 'remember this', createdAt: 1765000000000,
    note: 'a note of the page', color: '#ff8800', title: 'Kept', source: 'chat' };
  const added = await page.evaluate(`window.__velmarenShell.invoke('db:favorites:add', [${JSON.stringify(favorite)}])`);
  check(added === null, 'the favorite is stored', JSON.stringify(added));
  // Page storage written right before the stop: the engine writes it only seconds later unless
  // the program ends it.
  await page.evaluate("localStorage.setItem('e2e-last-word', 'kept'), true");
  page.close();
  main.child.kill('SIGTERM');
  const stopped = await withTimeout(main.exited, 'the program to stop', 15000).catch(() => ({ code: 'still running' }));
  check(stopped.code === 0, 'SIGTERM stops the program with 0', JSON.stringify(stopped));

  main = host.launch(program, [], { name: 'velmaren-again' });
  launches.push(main);
  page = await openMain(host);
  const listed = await page.evaluate("window.__velmarenShell.invoke('db:favorites:getAll', [])");
  const found = Array.isArray(listed) ? listed.find((f) => f.id === favorite.id) : null;
  const whole = found && Object.entries(favorite).every(([key, value]) => JSON.stringify(found[key]) === JSON.stringify(value));
  check(whole, 'the favorite is listed whole after a restart', JSON.stringify(listed));
  const lastWord = await page.evaluate("localStorage.getItem('e2e-last-word')");
  check(lastWord === 'kept', 'page storage written just before SIGTERM is there after the restart', String(lastWord));
  page.close();
} catch (error) {
  check(false, `the run went through: ${error.message}`);
} finally {
  if (failedCount()) {
    for (const launch of launches) fs.writeFileSync(path.join(artifactDir, `page-commands-${launch.name}.log`), launch.output());
  }
  await host.stop();
  lan.destroy();
}
finish();
