// Accessibility checks of a page in the program's own web engine with axe-core (from this
// folder's package-lock.json): the source is put into the page over the DevTools protocol, so no
// document has to allow it, and the page is checked as it is drawn now.
import fs from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const AXE_SOURCE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// The violations of impact "serious" or "critical" on the page (or under the element that
// `selector` names), as {id, impact, help, targets}. The rest are advice and left out.
export async function seriousViolations(page, selector = null) {
  await page.evaluate(`window.axe ? true : (() => { ${AXE_SOURCE}; return true; })()`, 20000);
  const context = selector ? JSON.stringify({ include: [[selector]] }) : 'document';
  return page.evaluate(`axe.run(${context}, { resultTypes: ['violations'] }).then((result) =>
    result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) => ({
      id: v.id, impact: v.impact, help: v.help, targets: v.nodes.slice(0, 5).map((n) => n.target.join(' ')),
    })))`, 30000);
}

// The violations as one line each, for a check's detail.
export function describeViolations(violations) {
  return violations.map((v) => `${v.impact} ${v.id}: ${v.help} (${v.targets.join(', ')})`).join('; ');
}
