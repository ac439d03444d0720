// The pages' storage survives a restart when the environment names a locale this machine does
// not have (LANG copied from another machine, a language pack not installed): the C library then
// stays in "C", where the program's own folders (they carry its Chinese name) cannot be turned
// into native paths, and the web engine used to keep the pages' storage in memory only. The
// program takes a UTF-8 character type instead and says so in its log.
//
// Usage: node locale_storage.test.mjs <velmaren-test-build> <artifact folder>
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
  console.error('usage: node locale_storage.test.mjs <velmaren-test-build> <artifact folder>');
  process.exit(2);
}
fs.mkdirSync(artifactDir, { recursive: true });

// A locale no machine has, so that the C library's setlocale fails as it does for a missing one.
const MISSING_LOCALE = 'zz_ZZ.UTF-8';
const MARK = 'e2e-kept-across-restart';

const lan = NetnsLan.createOrSkip(1);
const host = new DesktopHost(lan, 1);
const launches = [];
try {
  await host.start();
  const env = { LANG: MISSING_LOCALE, LC_ALL: MISSING_LOCALE };
  for (const round of [1, 2]) {
    const main = host.launch(program, [], { name: `velmaren-${round}`, env });
    launches.push(main);
    const page = await openMain(host);
    await page.waitForExpression("!!localStorage.getItem('app-settings')", 'the settings record', 20000);
    if (round === 1) {
      const note = await main.waitForLine(/\[setup\] character type .* is not UTF-8; using /, 5000).catch(() => '');
      check(note !== '', 'the program logs the UTF-8 character type it took', note);
      await page.evaluate(`localStorage.setItem(${JSON.stringify(MARK)}, 'yes')`);
    } else {
      const kept = await page.evaluate(`localStorage.getItem(${JSON.stringify(MARK)})`);
      check(kept === 'yes', 'what the page stored is there after a restart', String(kept));
    }
    page.close();
    main.child.kill('SIGTERM');
    const ended = await withTimeout(main.exited, 'the program to end on SIGTERM', 15000).catch(() => ({ code: 'running' }));
    check(ended.code === 0, `run ${round} ends with 0`, JSON.stringify(ended));
  }
} catch (error) {
  check(false, `the run went through: ${error.message}`);
} finally {
  if (failedCount()) {
    for (const launch of launches) fs.writeFileSync(path.join(artifactDir, `locale-${launch.name}.log`), launch.output());
  }
  await host.stop();
  lan.destroy();
}
finish();
