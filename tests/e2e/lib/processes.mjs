// The processes of a program that the tests did not start themselves (a restart's), found in
// /proc by their executable and their HOME, in any namespace.
import fs from 'node:fs';

// The pids running `program` with HOME=`home`, other than `except`.
export function programsOf(program, home, except) {
  const executable = fs.realpathSync(program);
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === except) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) !== executable) continue;
      if (fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) found.push(Number(entry));
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}
