// Screenshots kept as artifacts of a test; each must show more than a blank window's few colours.
import fs from 'node:fs';
import path from 'node:path';
import { waitFor } from './cdp.mjs';
import { colourCount } from './png.mjs';
import { check } from './checks.mjs';

// keepShot(page, name, least) for the folder: waits up to 10 s for a screenshot of at least
// `least` colours, writes it as <name>.png and checks that it was drawn.
export function shotKeeper(folder) {
  return async function keepShot(page, name, least = 40) {
    const image = await waitFor(async () => {
      const shot = await page.screenshot();
      return colourCount(shot) >= least ? shot : null;
    }, `a drawn screenshot for ${name}`, 10000, 300).catch(() => null);
    if (image) fs.writeFileSync(path.join(folder, `${name}.png`), image);
    check(image !== null, `screenshot ${name} is drawn`, image ? '' : 'too few colours');
  };
}
