// The edges of one file transfer between two desktop hosts of a private LAN, B bound to A, as
// each side sees them: B cancels a file A is sending (A's card reads "对方已取消传输", no
// firewall help); B's storage folder is a small tmpfs in B's own mount namespace and fills up
// (B's card ends failed with "磁盘空间不足", A's with "对方磁盘空间不足"); B's program is killed
// while A sends (A's card ends failed with the network message, no firewall help).
//
// Usage: node transfer_edges.test.mjs <velmaren> <artifact folder>
// Exits 77 (skipped) without root, since it only runs inside network namespaces.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { NetnsLan } from './lib/netns_lan.mjs';
import { DesktopHost } from './lib/desktop_host.mjs';
import { check, finish } from './lib/checks.mjs';
import { openMain } from './lib/main_page.mjs';
import { bindHosts } from './lib/pairing.mjs';
import { slowLinkTo } from './lib/slow_link.mjs';

const [program, artifactDir] = process.argv.slice(2);
if (!program || !artifactDir) {
  console.error('usage: node transfer_edges.test.mjs <velmaren> <artifact folder>');
  process.exit(2);
}
fs.mkdirSync(artifactDir, { recursive: true });

const STORES = "document.getElementById('app').__vue_app__._context.provides.mainStores";
const TMPFS_SIZE = '4m';
// A store record as plain data (a reactive object does not come back by value).
const recordOf = (page, id) => page.evaluate(`JSON.parse(JSON.stringify(${STORES}.transfers.getTransferById(${JSON.stringify(id)}) || null))`);
const progressEvents = (page, id) => page.evaluate(`JSON.stringify((window.__events || []).filter((e) => e.event === 'transfer-progress'
  && e.payload && e.payload.id === ${JSON.stringify(id)}).map((e) => [e.payload.status, e.payload.progress, e.payload.error]))`);
const card = (id) => `document.querySelector('.velmaren-transfer-notify[data-transfer-id=${JSON.stringify(id)}]')`;
const firewallShown = "(() => { const d = document.querySelector('.firewall-help'); return !!d && d.getBoundingClientRect().width > 0; })()";

async function keepScreenshot(page, name) {
  const { data } = await page.send('Page.captureScreenshot', { format: 'png' }, 20000);
  fs.writeFileSync(path.join(artifactDir, `${name}.png`), Buffer.from(data, 'base64'));
}

// Sends one file from A's page; the transfer id.
async function sendFromA(pageA, file, idOfB) {
  await pageA.evaluate(`(() => { window.__sentIds = null;
    ${STORES}.service.sendFilesByPath([${JSON.stringify(file)}], ${JSON.stringify(idOfB)}, (ids) => { window.__sentIds = ids; }).catch(() => {});
    return true; })()`);
  return pageA.waitForExpression('window.__sentIds && window.__sentIds[0]', 'the send\'s id', 10000);
}

// The card's final status and its text, once it has ended.
const endedCard = (page, id, ms = 60000) => page.waitForExpression(`(() => {
  const el = ${card(id)};
  return el && el.dataset.status !== 'active' && { status: el.dataset.status, text: el.textContent };
})()`, `the card of ${id} ended`, ms).catch(() => null);

const lan = NetnsLan.createOrSkip(2);
const a = new DesktopHost(lan, 1);
const b = new DesktopHost(lan, 2);
let slowed = null;
try {
  await Promise.all([a.start(), b.start()]);
  // B's storage folder: a small tmpfs mounted in the mount namespace its program runs in.
  const storageB = path.join(b.home, 'Documents/VelMaren');
  fs.mkdirSync(storageB, { recursive: true });
  a.launch(program, [], { name: 'velmaren-a', env: { LANG: 'zh_CN.UTF-8' } });
  const launchB = b.launch('sh', ['-c', `mount -t tmpfs -o size=${TMPFS_SIZE},mode=0777 tmpfs "$1" && exec "$0"`, program, storageB],
    { name: 'velmaren-b', env: { LANG: 'zh_CN.UTF-8' } });
  const [pageA, pageB] = await Promise.all([openMain(a), openMain(b)]);
  for (const page of [pageA, pageB]) {
    await page.evaluate("window.__velmarenShell.invoke('window-show', [])");
    await page.waitForExpression(`!!${STORES}`, 'the main stores', 15000);
  }
  const { onA, onB } = await bindHosts(a, b, { pageA, pageB });
  const idOfB = onA.id;
  check(!!idOfB && !!onB.id, 'B is bound to A', JSON.stringify({ onA, onB }));

  const tc = slowLinkTo(lan, 2);
  slowed = tc.ok ? tc : null;
  check(tc.ok, 'the bridge slows the link to B (tc htb)', tc.error);

  // 1. B cancels a file that A is sending: A reads that the other device cancelled.
  const big = path.join(a.home, 'film.bin');
  fs.writeFileSync(big, crypto.randomBytes(3 * 1024 * 1024));
  const cancelId = await sendFromA(pageA, big, idOfB);
  await pageB.waitForExpression(`(${STORES}.transfers.getTransferById(${JSON.stringify(cancelId)})?.progress || 0) > 0`,
    'B receiving the file', 30000).catch(() => {});
  await pageB.evaluate(`window.electron.ipcRenderer.invoke('cancel-transfer', ${JSON.stringify(cancelId)})`);
  const cancelledA = await endedCard(pageA, cancelId);
  check(cancelledA?.status === 'cancelled' && cancelledA.text.includes('对方已取消传输'),
    'A\'s card reads "对方已取消传输" after B cancelled', JSON.stringify(cancelledA));
  const recordA = await recordOf(pageA, cancelId);
  check(recordA?.status === 'cancelled' && recordA.cancelledByPeer === true, 'A\'s record is cancelled by the peer', JSON.stringify(recordA));
  await keepScreenshot(pageA, 'edges-a-cancelled-by-peer');
  check(!(await pageA.evaluate(firewallShown)), 'no firewall help on A after the cancel');
  if (slowed) slowed.restore();
  slowed = null;

  // 2. A file larger than B's free space: B ends its card as failed in its own words.
  const large = path.join(a.home, 'larger than the disk.bin');
  fs.writeFileSync(large, crypto.randomBytes(12 * 1024 * 1024));
  const fullId = await sendFromA(pageA, large, idOfB);
  const [fullA, fullB] = await Promise.all([endedCard(pageA, fullId), endedCard(pageB, fullId)]);
  check(fullB?.status === 'failed', 'B\'s receiving card ends failed on the full disk', `${JSON.stringify(fullB)} ${await progressEvents(pageB, fullId)}`);
  const recordB = await recordOf(pageB, fullId);
  check(recordB?.status === 'failed' && recordB.error === '磁盘空间不足' && recordB.name === 'larger than the disk.bin' && recordB.size === 12 * 1024 * 1024,
    'B\'s record: failed, "磁盘空间不足", with its name and size', JSON.stringify(recordB));
  const errorA = await pageA.evaluate(`${STORES}.transfers.getTransferById(${JSON.stringify(fullId)})?.error`);
  check(fullA?.status === 'failed' && errorA === '对方磁盘空间不足', 'A\'s card ends failed with "对方磁盘空间不足"', `${JSON.stringify(fullA)} ${errorA}`);
  await keepScreenshot(pageB, 'edges-b-disk-full');
  // After a reload of B's page the record still names the file.
  await pageB.evaluate('location.reload()').catch(() => {});
  const pageB2 = await openMain(b);
  const reloaded = await pageB2.waitForExpression(`(() => { const s = ${STORES}; const t = s && s.transfers.getTransferById(${JSON.stringify(fullId)});
    return t && { name: t.name, size: t.size, status: t.status }; })()`, 'B\'s record after a reload', 20000).catch(() => null);
  check(reloaded?.name === 'larger than the disk.bin' && reloaded.size === 12 * 1024 * 1024,
    'B\'s failed receipt keeps its name and size across a reload', JSON.stringify(reloaded));

  // 3. B's program killed while A sends: a failed transfer with the network message, and no
  // firewall help, since the peer was there when the transfer started.
  const tc2 = slowLinkTo(lan, 2);
  slowed = tc2.ok ? tc2 : null;
  const last = path.join(a.home, 'last.bin');
  fs.writeFileSync(last, crypto.randomBytes(3 * 1024 * 1024));
  const killId = await sendFromA(pageA, last, idOfB);
  await pageA.waitForExpression(`(${STORES}.transfers.getTransferById(${JSON.stringify(killId)})?.progress || 0) > 0`,
    'A sending the file', 30000).catch(() => {});
  launchB.child.kill('SIGKILL');
  const killedA = await endedCard(pageA, killId, 90000);
  check(killedA?.status === 'failed', 'A\'s card ends failed after B was killed', JSON.stringify(killedA));
  const killError = await pageA.evaluate(`${STORES}.transfers.getTransferById(${JSON.stringify(killId)})?.error`);
  check(typeof killError === 'string' && killError.length > 0 && killError !== '发送失败，请稍后重试', 'A names the network failure', String(killError));
  await new Promise((resolve) => setTimeout(resolve, 3000));
  check(!(await pageA.evaluate(firewallShown)), 'no firewall help on A for a peer that went away');
  await keepScreenshot(pageA, 'edges-a-peer-killed');
} catch (error) {
  check(false, 'the transfer edges run', error.stack || String(error));
} finally {
  if (slowed) slowed.restore();
  await Promise.allSettled([a.stop(), b.stop()]);
  lan.destroy();
}
finish();
