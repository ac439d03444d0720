// The main window's settings page as the tests reach it: through the rail's menu, then a tab.
import { clickSteady } from './pairing.mjs';

// Every dialog of the page closed (their overlays would take the next click).
export const noOverlay = (page) => page.waitForExpression(
  "[...document.querySelectorAll('.el-overlay')].every((o) => getComputedStyle(o).display === 'none')", 'no dialog open', 10000);

export async function openSettings(page, tab) {
  await noOverlay(page);
  // Once open, the page stays in the window's page cache; the rail's menu button may meanwhile
  // lie under a transfer card.
  if (!await page.evaluate("location.hash.startsWith('#/settings')")) {
    await clickSteady(page, '.nav-rail [data-action="menu"]', 'the rail menu');
    await clickSteady(page, '.nav-rail__menu [data-action="settings"]', 'the rail menu\'s settings entry');
  }
  await page.waitForExpression("!!document.querySelector('[data-view=\"settings\"]') && !document.querySelector('.settings-loading')",
    'the settings page loaded', 20000);
  await page.click(`[data-tab="${tab}"]`);
  await page.waitForExpression(`document.querySelector('[data-tab-content]')?.getAttribute('data-tab-content') === '${tab}'`,
    `the ${tab} tab`);
}
