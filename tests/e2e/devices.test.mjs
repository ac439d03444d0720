// The devices pages end to end on two hosts of a private LAN, each running the program under its
// own Xvfb: A's scan lists B; A asks B to pair from the discovered tab and B, whose peer has a
// name with markup, shows that name as text and accepts by a click; both bound tabs show the
// other online; A's pairing code shows its address; the details window of B opens once and is
// focused on a second click; unbinding B and binding it again by its typed address; an address
// where nothing answers offers the firewall help. Screenshots go to the artifact folder.
//
// Usage: node devices.test.mjs <velmaren-test-build> <artifact folder>
// Exits 77 (skipped) without root, since it only runs inside network namespaces.
import fs from 'node:fs';
import path from 'node:path';
import { NetnsLan } from './lib/netns_lan.mjs';
import { DesktopHost } from './lib/desktop_host.mjs';
import { waitFor } from './lib/cdp.mjs';
import { shotKeeper } from './lib/shots.mjs';
import { check, failedCount, finish } from './lib/checks.mjs';
import { openMain } from './lib/main_page.mjs';
import { describeViolations, seriousViolations } from './lib/axe.mjs';
import { bindHosts, boundDevicesOf, clickSteady, openDevicesPage, probeInDialog, steadyBox } from './lib/pairing.mjs';

const [program, artifactDir] = process.argv.slice(2);
if (!program || !artifactDir) {
  console.error('usage: node devices.test.mjs <velmaren-test-build> <artifact folder>');
  process.exit(2);
}
const shots = path.join(artifactDir, 'devices');
fs.mkdirSync(shots, { recursive: true });

const MARKUP_NAME = '<b>x</b>';
const started = Date.now();

const keepShot = shotKeeper(shots);

// Waits until a dialog of the kit is gone from view (its overlay would take the next click).
const dialogGone = (page, selector) => page.waitForExpression(
  `(document.querySelector(${JSON.stringify(selector)})?.getBoundingClientRect().width || 0) === 0 &&
    [...document.querySelectorAll('.el-overlay')].every((o) => getComputedStyle(o).display === 'none')`,
  `${selector} closed`, 10000).catch(() => {});

const text = (page, selector) => page.evaluate(`document.querySelector(${JSON.stringify(selector)})?.textContent.trim() ?? null`);
const cardOf = (id) => `.device-card[data-device-id=${JSON.stringify(id)}]`;

// axe-core through the shared helper: no serious or critical violation.
async function axeCheck(page, what, selector = null) {
  const violations = await seriousViolations(page, selector).catch((error) => [{ id: 'axe-run', impact: 'critical', help: error.message, targets: [] }]);
  check(violations.length === 0, `axe-core finds nothing serious on ${what}`, describeViolations(violations));
}

const lan = NetnsLan.createOrSkip(2);
const a = new DesktopHost(lan, 1);
const b = new DesktopHost(lan, 2);
const launches = [];
try {
  await Promise.all([a.start(), b.start()]);
  launches.push(a.launch(program, [], { name: 'velmaren-a', env: { LANG: 'zh_CN.UTF-8' } }));
  launches.push(b.launch(program, [], { name: 'velmaren-b', env: { LANG: 'zh_CN.UTF-8' } }));
  const [pageA, pageB] = await Promise.all([openMain(a), openMain(b)]);
  for (const page of [pageA, pageB]) {
    await page.waitForExpression("document.visibilityState === 'visible' && !!document.querySelector('.nav-rail')", 'the main window shown', 20000);
  }

  // The start-up push sends the stored name to the native side: a rename made before it ends
  // would be undone by it, so the rename waits for "renderer-ready", which follows the push.
  await Promise.all(launches.map((launch) => launch.waitForLine(/\[Startup\] renderer ready/, 30000)));
  // A's name carries markup; peers learn it from the native setting.
  await pageA.evaluate(`window.electron.ipcRenderer.send('tray-update-self-name', ${JSON.stringify(MARKUP_NAME)})`);
  const selfA = await pageA.waitForExpression(`window.electron.ipcRenderer.invoke('get-current-device').then((d) => d.name === ${JSON.stringify(MARKUP_NAME)} && d)`,
    'A renamed', 10000);
  const selfB = await pageB.evaluate("window.electron.ipcRenderer.invoke('get-current-device')");
  const addressA = NetnsLan.address(1);
  const addressB = NetnsLan.address(2);

  // A scans by a click and lists B.
  await openDevicesPage(pageA);
  await openDevicesPage(pageB);
  // The page's own scan at its start may have run before B was up: the click starts a new one.
  await pageA.waitForExpression("window.__events.some((e) => e.event === 'scan-end')", 'A\'s first scan to end', 60000);
  await clickSteady(pageA, '[data-action="scan"]', 'the scan button');
  const listed = await pageA.waitForExpression(`!!document.querySelector('[data-panel="discovered"] ${cardOf(selfB.id)}')`,
    'B in A\'s discovered tab', 60000).catch(() => false);
  check(listed, 'a click on the scan button lists B on the discovered tab');
  check(await text(pageA, `${cardOf(selfB.id)} [data-field="address"]`) === `${addressB}:38888`, 'B\'s card shows its address and port');
  await pageA.waitForExpression("!document.querySelector('.devices-view__scan-line')", 'the scan to end', 60000).catch(() => {});
  await keepShot(pageA, 'a-discovered-tab');

  // A asks B from its card; B shows A's name as text and accepts.
  await clickSteady(pageA, `[data-panel="discovered"] ${cardOf(selfB.id)} [data-action="bind"]`, 'B\'s pair button');
  await steadyBox(pageA, '.app-confirm .app-confirm__confirm', 'the send confirmation');
  await keepShot(pageA, 'a-send-request-dialog');
  await clickSteady(pageA, '.app-confirm .app-confirm__confirm', 'the send button');
  await dialogGone(pageA, '.app-confirm');
  await steadyBox(pageB, '.pair-request__accept', 'B\'s pairing dialog', 20000);
  const shownName = await text(pageB, '.pair-request [data-field="name"]');
  const markup = await pageB.evaluate("!!document.querySelector('.pair-request [data-field=\"name\"] b')");
  check(shownName === MARKUP_NAME && !markup, 'B\'s pairing dialog shows A\'s name literally', `${shownName} markup ${markup}`);
  check(await text(pageB, '.pair-request [data-field="ip"]') === addressA, 'B\'s pairing dialog shows A\'s address');
  await keepShot(pageB, 'b-pairing-dialog');
  await clickSteady(pageB, '.pair-request__accept', 'B\'s accept button');
  // A loaded machine's dialog may not take the first click yet; it is given again while it stays.
  await waitFor(async () => {
    const open = await pageB.evaluate("(document.querySelector('.pair-request__accept')?.getBoundingClientRect().width || 0) > 0");
    if (open) await clickSteady(pageB, '.pair-request__accept', 'B\'s accept button again', 5000).catch(() => {});
    return !open;
  }, 'B\'s pairing dialog to close', 30000, 1500).catch(() => {});
  await dialogGone(pageB, '.pair-request');

  // Both bound tabs show the other online.
  await clickSteady(pageA, '[data-tab="bound"]', 'A\'s bound tab');
  await clickSteady(pageB, '[data-tab="bound"]', 'B\'s bound tab');
  const onlineOnA = await pageA.waitForExpression(`document.querySelector('[data-panel="bound"] ${cardOf(selfB.id)}')?.dataset.status === 'online'`,
    'B online on A', 30000).catch(() => false);
  const onlineOnB = await pageB.waitForExpression(`document.querySelector('[data-panel="bound"] ${cardOf(selfA.id)}')?.dataset.status === 'online'`,
    'A online on B', 30000).catch(() => false);
  check(onlineOnA && onlineOnB, 'both bound tabs show the other online', `A sees B: ${onlineOnA}, B sees A: ${onlineOnB}`);
  const titleOnB = await text(pageB, `${cardOf(selfA.id)} [data-field="title"]`);
  check(titleOnB === MARKUP_NAME, 'B\'s bound card names A as text', titleOnB);

  // B's details button has its styled tooltip, made at the first hover: shown while the pointer
  // rests there, gone once it leaves, and shown again at the next hover.
  const detailsButton = `[data-panel="bound"] ${cardOf(selfB.id)} [data-action="details"]`;
  const tipShown = `[...document.querySelectorAll('.app-tooltip-popper')].some((p) =>
    getComputedStyle(p).display !== 'none' && p.getBoundingClientRect().width > 0 && p.textContent.trim() === '设备详情')`;
  const tips = [];
  for (let hover = 0; hover < 2; hover += 1) {
    const box = await steadyBox(pageA, detailsButton, 'B\'s details button');
    await pageA.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: box.x, y: box.y });
    tips.push(await pageA.waitForExpression(tipShown, 'the details tooltip', 10000).then(() => true, () => false));
    await pageA.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: box.x, y: box.y + 120 });
    tips.push(await pageA.waitForExpression(`!(${tipShown})`, 'the details tooltip gone', 10000).then(() => true, () => false));
  }
  check(tips.every(Boolean), 'the details button shows its tooltip at each hover and hides it after', JSON.stringify(tips));
  await keepShot(pageA, 'a-bound-tab');
  await keepShot(pageB, 'b-bound-tab');
  await axeCheck(pageA, 'the devices view', '[data-view="devices"]');

  // The pairing code on A carries its address and port, shown as text.
  await clickSteady(pageA, '[data-action="qr"]', 'the QR button');
  const qrRow = await pageA.waitForExpression(`(() => {
    const row = document.querySelector('.qr-dialog [data-field="address"]');
    const drawn = document.querySelector('.qr-dialog [data-qr="holder"] svg');
    return row && drawn && row.textContent.trim();
  })()`, 'the drawn pairing code', 15000).catch(() => null);
  check(qrRow === `${addressA} : 38888`, 'the QR dialog shows A\'s address and port', String(qrRow));
  await keepShot(pageA, 'a-qr-dialog');
  await clickSteady(pageA, '.qr-dialog .app-dialog__close', 'the QR dialog\'s close button');
  await dialogGone(pageA, '.qr-dialog');

  // This computer's details.
  await clickSteady(pageA, '[data-action="self"]', 'the details button of this computer');
  const selfIp = await pageA.waitForExpression("document.querySelector('.self-device [data-field=\"ip\"]')?.textContent.trim()", 'this computer\'s details', 10000).catch(() => null);
  check(selfIp === addressA, 'the this-computer dialog shows A\'s address', String(selfIp));
  await keepShot(pageA, 'a-self-dialog');
  await clickSteady(pageA, '.self-device .app-dialog__close', 'the details dialog\'s close button');
  await dialogGone(pageA, '.self-device');

  // The details window of B: a new target, then the same one focused again.
  const detailsTargets = async () => (await a.cdp.targets()).filter((t) => t.type === 'page' && t.url.includes('deviceDetails.html'));
  await clickSteady(pageA, `[data-panel="bound"] ${cardOf(selfB.id)} [data-action="details"]`, 'B\'s details button');
  const details = await a.cdp.pageByUrl('velmaren://localhost/deviceDetails.html', 20000);
  const shownDetails = await details.waitForExpression(`(() => {
    const title = document.querySelector('[data-field="title"]');
    const ip = document.querySelector('[data-row="ip"] [data-field="ip"]');
    return title && ip && { title: title.textContent.trim(), ip: ip.textContent.trim(), doc: document.title };
  })()`, 'the details of B', 15000).catch(() => null);
  check(shownDetails && shownDetails.title === selfB.name && shownDetails.ip === addressB,
    'the details window shows B\'s name and address', JSON.stringify(shownDetails));
  await keepShot(details, 'a-details-window');
  await axeCheck(details, 'the device details window');
  await clickSteady(pageA, `[data-panel="bound"] ${cardOf(selfB.id)} [data-action="details"]`, 'B\'s details button again');
  const again = await details.waitForExpression("window.__messages.filter((m) => m && m.type === 'init-device-details').length >= 2",
    'a second init message in the same window', 10000).catch(() => false);
  const targets = await detailsTargets();
  check(again && targets.length === 1, 'a second click posts into the one details window', `${targets.length} targets`);
  details.close();

  // Unbinding B from A's bound tab removes it on A.
  await clickSteady(pageA, `[data-panel="bound"] ${cardOf(selfB.id)} [data-action="unbind"]`, 'B\'s unpair button');
  await steadyBox(pageA, '.app-confirm .app-confirm__confirm', 'the unpair confirmation');
  await keepShot(pageA, 'a-unbind-dialog');
  await clickSteady(pageA, '.app-confirm .app-confirm__confirm', 'the unpair button');
  await dialogGone(pageA, '.app-confirm');
  const gone = await waitFor(async () => !(await boundDevicesOf(pageA)).some((d) => d.id === selfB.id) &&
    await pageA.evaluate(`!document.querySelector('[data-panel="bound"] ${cardOf(selfB.id)}')`), 'B gone from A', 15000).catch(() => false);
  check(gone, 'unbinding B from A\'s bound tab removes it on A');

  // Bound again by its address, typed into the dialog.
  const again2 = await bindHosts(a, b, { pageA, pageB }).catch((error) => ({ error: error.message }));
  check(again2.onA && again2.onA.id === selfB.id, 'bind-by-IP with B\'s typed address binds it again', JSON.stringify(again2));

  // An address where nothing answers: the probe's failure and the firewall help.
  await clickSteady(pageA, '[data-action="bind-ip"]', 'the bind-by-IP button');
  const nothing = await probeInDialog(pageA, '192.0.2.200', 20000).catch((error) => ({ failed: error.message }));
  check(nothing.error === '探测失败 —— 该 IP 上未发现可绑定的设备', 'probing an address where nothing answers shows the failure', JSON.stringify(nothing));
  await keepShot(pageA, 'a-bind-by-ip-failed');
  const help = await pageA.waitForExpression("(() => { const d = document.querySelector('.firewall-help'); return d && d.getBoundingClientRect().width > 0 && d.textContent; })()",
    'the firewall help', 10000).catch(() => '');
  check(help.includes('发起【探测设备 IP】失败'), 'the failed probe offers the firewall help', help.slice(0, 80));
  await keepShot(pageA, 'a-firewall-help');
  pageA.close();
  pageB.close();
} catch (error) {
  check(false, `the run went through: ${error.message}`);
} finally {
  if (failedCount()) {
    for (const launch of launches) fs.writeFileSync(path.join(shots, `${launch.name}.log`), launch.output());
  }
  await Promise.all([a.stop(), b.stop()]);
  lan.destroy();
}
console.log(`# run time ${((Date.now() - started) / 1000).toFixed(1)} s`);
finish();
