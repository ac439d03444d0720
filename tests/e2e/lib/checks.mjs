// The checks of one end-to-end test: one "ok - …" or "not ok - … (detail)" line each, counted
// for the test's exit status.
let failures = 0;

export function check(condition, what, detail = '') {
  console.log(`${condition ? 'ok' : 'not ok'} - ${what}${!condition && detail ? ` (${detail})` : ''}`);
  if (!condition) failures += 1;
}

export function failedCount() {
  return failures;
}

// Prints the summary line and ends the test: 0 when every check passed.
export function finish() {
  console.log(failures ? `${failures} failed` : 'all passed');
  process.exit(failures ? 1 : 0);
}
