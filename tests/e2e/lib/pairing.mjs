// Pairing two desktop hosts of one test LAN the way a user does it: host A's devices page asks
// for host B by its address (the bind-by-IP dialog, typed and clicked), host B's pairing dialog
// is accepted by a click, and both main pages then list the other as a bound device. Two-host
// tests start from here.
import { NetnsLan } from './netns_lan.mjs';
import { waitFor } from './cdp.mjs';

export const BOUND_CACHE_KEY = 'velmaren_pc_bound_devices_cache';

// The bound devices as the main page keeps them (its page cache, written on every change).
export function boundDevicesOf(page) {
  return page.evaluate(`(() => {
    try {
      const list = JSON.parse(localStorage.getItem(${JSON.stringify(BOUND_CACHE_KEY)}) || '[]');
      return Array.isArray(list) ? list : [];
    } catch {
      return [];
    }
  })()`);
}

// The middle of the element once it is visible and has stopped moving (dialogs slide in).
// Two equal samples alone are not enough on a loaded machine: a renderer that draws no frame
// for a while shows a drawer twice at the same place, still outside the window before its
// slide has begun or half-way in, and the click lands where the element is not. So the middle
// must lie inside the window, and no finite animation of the element or of anything around it
// may still be running.
export async function steadyBox(page, selector, what = `a steady ${selector}`, ms = 10000) {
  let last = null;
  return waitFor(async () => {
    const box = await page.evaluate(`(() => {
      const element = document.querySelector(${JSON.stringify(selector)});
      if (!element || element.disabled) return null;
      const moving = document.getAnimations().some((a) => a.playState === 'running' && a.effect
        && a.effect.getComputedTiming().iterations !== Infinity && a.effect.target && a.effect.target.contains(element));
      if (moving) return null;
      const r = element.getBoundingClientRect();
      const style = getComputedStyle(element);
      const x = Math.round(r.x + r.width / 2);
      const y = Math.round(r.y + r.height / 2);
      const inside = x >= 0 && y >= 0 && x < window.innerWidth && y < window.innerHeight;
      return r.width > 0 && r.height > 0 && style.visibility !== 'hidden' && inside ? { x, y } : null;
    })()`);
    const steady = box && last && box.x === last.x && box.y === last.y;
    last = box;
    return steady ? box : null;
  }, what, ms, 120);
}

// A real click (the input domain's mouse events) in the middle of a steady element.
export async function clickSteady(page, selector, what, ms) {
  const box = await steadyBox(page, selector, what, ms);
  const event = { x: box.x, y: box.y, button: 'left', clickCount: 1 };
  await page.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: box.x, y: box.y });
  await page.send('Input.dispatchMouseEvent', { type: 'mousePressed', ...event });
  // A click that closes its own window (an editor's apply) may end the connection before the
  // release is answered: the release was delivered, and what the click did is checked after.
  await page.send('Input.dispatchMouseEvent', { type: 'mouseReleased', ...event }).catch((error) => {
    if (error.message !== 'DevTools connection closed') throw error;
  });
}

// Opens the devices page of a main window by a click on the rail.
export async function openDevicesPage(page) {
  await clickSteady(page, '.nav-rail__link[data-path="/devices"]', 'the rail\'s devices entry');
  await page.waitForExpression("location.hash.startsWith('#/devices') && !!document.querySelector('[data-view=\"devices\"]')",
    'the devices page', 15000);
}

// Types an address into the open bind-by-IP dialog and probes it; resolves once a device is
// offered or the dialog shows its error line: { found, error }.
export async function probeInDialog(page, address, ms = 15000) {
  await steadyBox(page, '.bind-ip__input', 'the bind-by-IP field');
  await page.evaluate("(() => { const f = document.querySelector('.bind-ip__input'); f.value = ''; f.dispatchEvent(new Event('input')); })()");
  await page.type('.bind-ip__input', address);
  await clickSteady(page, '.bind-ip__primary', 'the probe button');
  return page.waitForExpression(`(() => {
    const found = document.querySelector('.bind-ip [data-field="found-address"]');
    const error = document.querySelector('.bind-ip [data-field="error"]');
    if (found) return { found: found.textContent.trim(), error: '' };
    if (error) return { found: '', error: error.textContent.trim() };
    return null;
  })()`, `the probe of ${address}`, ms);
}

// Binds B to A: A's page asks, B's page accepts. pageA and pageB are the two main pages. Resolves
// { onA, onB }: the bound entries each side holds for the other.
export async function bindHosts(a, b, { pageA, pageB, ms = 60000 } = {}) {
  const addressA = NetnsLan.address(a.index);
  const addressB = NetnsLan.address(b.index);
  await openDevicesPage(pageA);
  await clickSteady(pageA, '[data-action="bind-ip"]', 'the bind-by-IP button');
  const probed = await probeInDialog(pageA, addressB);
  if (!probed.found) throw new Error(`A's probe of ${addressB} found nothing: ${probed.error}`);
  await clickSteady(pageA, '.bind-ip__primary', 'the send-request button');
  await clickSteady(pageB, '.pair-request__accept', 'B\'s pairing dialog', ms);
  const holds = (list, ip) => list.find((d) => d && d.ip === ip);
  // A click that a loaded machine's dialog did not take yet is given again while the dialog
  // stays open; the queue answers each request once.
  const acceptShown = "(() => { const b = document.querySelector('.pair-request__accept'); return !!b && b.getBoundingClientRect().width > 0; })()";
  const onA = await waitFor(async () => {
    const found = holds(await boundDevicesOf(pageA), addressB);
    if (found) return found;
    if (await pageB.evaluate(acceptShown)) await clickSteady(pageB, '.pair-request__accept', 'B\'s pairing dialog again', 5000).catch(() => {});
    return null;
  }, `A to list ${addressB} as bound`, ms, 1500);
  const onB = await waitFor(async () => holds(await boundDevicesOf(pageB), addressA), `B to list ${addressA} as bound`, ms, 200);
  // The dialog's overlay would take the caller's next click while it fades out.
  await pageA.waitForExpression("[...document.querySelectorAll('.el-overlay')].every((o) => getComputedStyle(o).display === 'none')",
    'A\'s bind-by-IP dialog to close', 10000);
  return { onA, onB };
}
