// The updater end to end, through the main page's updater family and its update card, against a
// local HTTPS update service whose certificate comes from a CA made for this run: a download
// signed by the wrong bytes is refused and deleted with the executable untouched, and the card
// shows the error; a well-signed one, taken by clicks on the card, replaces the executable (its
// mode kept) and the program starts again, reachable on the same DevTools port.
//
// The test build takes the service address, the signing key and the test CA from the
// environment (only that build reads those variables). It runs from a copy of itself, since
// the install replaces the executable.
//
// Usage: node updater.test.mjs <velmaren-test-build> <artifact folder>
// Exits 77 (skipped) without root, since it only runs inside network namespaces.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { NetnsLan } from './lib/netns_lan.mjs';
import { DesktopHost } from './lib/desktop_host.mjs';
import { waitFor, withTimeout } from './lib/cdp.mjs';
import { check, failedCount, finish } from './lib/checks.mjs';
import { openMain, settled } from './lib/main_page.mjs';
import { colourCount } from './lib/png.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const [program, artifactDir] = process.argv.slice(2);
if (!program || !artifactDir) {
  console.error('usage: node updater.test.mjs <velmaren-test-build> <artifact folder>');
  process.exit(2);
}
fs.mkdirSync(artifactDir, { recursive: true });

const SERVICE_PORT = 8443;
const SERVICE = `https://127.0.0.1:${SERVICE_PORT}`;
// Two more servers of the same files: one whose certificate no trusted CA signed, one whose
// certificate names another address.
const UNTRUSTED_PORT = 8444;
const MISNAMED_PORT = 8445;
const EC_KEY = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], ...options });
  if (result.status !== 0) {
    throw new Error(`${command} ${args.join(' ')}: ${(result.stderr || '').trim() || `exit ${result.status}`}`);
  }
  return result.stdout;
}

function sha256(file) {
  return crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

// A CA for this run, and server certificates for an IP address signed by it.
function makeCa(folder, name) {
  const file = (suffix) => path.join(folder, `${name}${suffix}`);
  run('openssl', ['req', '-x509', ...EC_KEY, '-keyout', file('.key'), '-out', file('.pem'), '-days', '2',
    '-subj', `/CN=VelMaren ${name}`, '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  return { cert: file('.pem'), key: file('.key') };
}

function makeServerCertificate(folder, name, ca, address) {
  const file = (suffix) => path.join(folder, `${name}${suffix}`);
  run('openssl', ['req', ...EC_KEY, '-keyout', file('.key'), '-out', file('.csr'), '-subj', `/CN=${address}`]);
  fs.writeFileSync(file('.ext'), [`subjectAltName=IP:${address}`, 'basicConstraints=CA:FALSE',
    'keyUsage=critical,digitalSignature', 'extendedKeyUsage=serverAuth', ''].join('\n'));
  run('openssl', ['x509', '-req', '-in', file('.csr'), '-CA', ca.cert, '-CAkey', ca.key,
    '-set_serial', String(Date.now()), '-days', '2', '-extfile', file('.ext'), '-out', file('.pem')]);
  return { cert: file('.pem'), key: file('.key') };
}

// A minisign key pair without password; the public key as its base64 line.
function makeSigningKey(folder) {
  const pub = path.join(folder, 'update.pub');
  const key = path.join(folder, 'update.key');
  run('minisign', ['-G', '-W', '-p', pub, '-s', key]);
  return { key, publicKey: fs.readFileSync(pub, 'utf8').trim().split('\n')[1] };
}

function sign(keyFile, file) {
  const out = `${file}.minisig`;
  run('minisign', ['-S', '-s', keyFile, '-m', file, '-x', out, '-t', `update ${path.basename(file)}`]);
  return fs.readFileSync(out, 'utf8');
}

// The processes (in any namespace) running this executable file.
function processesRunning(executable) {
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) === executable) pids.push(Number(entry));
    } catch {
      // gone, or not ours to read
    }
  }
  return pids;
}

const lan = NetnsLan.createOrSkip(1);
const host = new DesktopHost(lan, 1);
const launches = [];
let installed = '';
try {
  await host.start();
  const work = path.join(host.root, 'updater');
  const served = path.join(work, 'served');
  const bin = path.join(host.root, 'bin');
  const downloads = path.join(host.root, 'downloads');
  for (const folder of [work, served, bin, downloads]) fs.mkdirSync(folder, { recursive: true });

  // The program runs from a copy that the update may replace; the debug sections are left out
  // to keep the download small.
  installed = path.join(bin, 'velmaren-test-build');
  const stripped = spawnSync('objcopy', ['--strip-debug', program, installed], { stdio: 'ignore' });
  if (stripped.status !== 0) fs.copyFileSync(program, installed);
  fs.chmodSync(installed, 0o755);
  const originalHash = sha256(installed);

  // The update: the same program with a marker behind its end, so that its bytes differ.
  const update = path.join(served, 'update.bin');
  fs.writeFileSync(update, Buffer.concat([fs.readFileSync(installed), Buffer.from(`\nupdate-${Date.now()}\n`)]));
  const decoy = path.join(work, 'decoy.bin');
  fs.writeFileSync(decoy, Buffer.concat([fs.readFileSync(update), Buffer.from('x')]));

  const testCa = makeCa(work, 'test-ca');
  const otherCa = makeCa(work, 'other-ca');
  const certificates = makeServerCertificate(work, 'service', testCa, '127.0.0.1');
  const untrusted = makeServerCertificate(work, 'untrusted', otherCa, '127.0.0.1');
  const misnamed = makeServerCertificate(work, 'misnamed', testCa, '127.0.0.2');
  const signing = makeSigningKey(work);
  const goodSignature = sign(signing.key, update);
  const badSignature = sign(signing.key, decoy);
  const release = (signature, from = SERVICE) => JSON.stringify({ version: '99.0.0', notes: 'test release',
    pub_date: '2026-01-01T00:00:00Z', url: `${from}/update.bin`, signature });

  const serve = async (name, pair, port) => {
    const server = host.launch(process.execPath, [path.join(HERE, 'lib/update_server.mjs'), pair.cert, pair.key, served,
      String(port)], { name });
    launches.push(server);
    await server.waitForLine(/^listening$/, 10000);
    return server;
  };
  const service = await serve('update-service', certificates, SERVICE_PORT);
  await serve('untrusted-service', untrusted, UNTRUSTED_PORT);
  await serve('misnamed-service', misnamed, MISNAMED_PORT);

  const main = host.launch(installed, [], {
    name: 'velmaren',
    env: {
      TMPDIR: downloads,
      VELMAREN_TEST_UPDATER_ENDPOINT: `${SERVICE}/check?current={{current_version}}&target={{target}}`,
      VELMAREN_TEST_UPDATER_PUBKEY: signing.publicKey,
      VELMAREN_TEST_UPDATER_CA: testCa.cert,
    },
  });
  launches.push(main);
  let page = await openMain(host);
  const updater = (facility, args = {}) =>
    page.evaluate(settled(`window.__velmarenShell.call(${JSON.stringify(facility)}, ${JSON.stringify(args)})`, 30000), 40000);

  // The main page checks once by itself soon after it starts; the checks below come after it, so
  // that it cannot stand between a download and its install.
  const silent = await service.waitForLine(/^GET \/check/, 15000).catch(() => '');
  check(/current=\d[^&{]*&target=linux-qelt&lang=[a-z-]+$/i.test(silent),
    'the main page checks by itself at start, with the version, the target and its language', silent);
  await page.evaluate(`new Promise((resolve) => setTimeout(resolve, 1000))`);

  // No release yet: the service answers 204 and nothing is offered.
  const checksBefore = service.lines.filter((line) => /^GET \/check/.test(line)).length;
  const none = await updater('updater:check', { target: 'linux-qelt&lang=en' });
  check(none.value === null, 'a check answered 204 offers nothing', JSON.stringify(none));
  // The service's log line comes through a pipe of its own and may trail the reply.
  const asked = await waitFor(() => service.lines.filter((line) => /^GET \/check/.test(line))[checksBefore],
    'the service logs the check', 10000).catch(() => '');
  check(/current=\d[^&{]*&target=linux-qelt&lang=en$/.test(asked), 'the check fills the version and the target', asked);

  // Downloads from servers that fail the certificate checks: refused, nothing kept.
  for (const [what, port, reason] of [['a certificate of another CA', UNTRUSTED_PORT, /certificate/i],
    ['a certificate for another address', MISNAMED_PORT, /host name/i]]) {
    fs.writeFileSync(path.join(served, 'release.json'), release(goodSignature, `https://127.0.0.1:${port}`));
    const listed = await updater('updater:check', { target: 'linux-qelt' });
    const refusedDownload = listed.value ? await updater('updater:download') : listed;
    check(typeof refusedDownload.error === 'string' && reason.test(refusedDownload.error),
      `a download from a server with ${what} fails`, JSON.stringify(refusedDownload));
  }
  check(fs.readdirSync(downloads).length === 0, 'the failed downloads leave no file',
    JSON.stringify(fs.readdirSync(downloads)));

  // A download whose signature was made over other bytes: an error, and nothing changes.
  fs.writeFileSync(path.join(served, 'release.json'), release(badSignature));
  const offered = await updater('updater:check', { target: 'linux-qelt' });
  check(offered.value && offered.value.version === '99.0.0' && offered.value.notes === 'test release',
    'a newer release is offered with its notes', JSON.stringify(offered));
  const fetched = await updater('updater:download');
  check(fetched.value && fetched.value.version === '99.0.0', 'the download completes', JSON.stringify(fetched));
  // The reply comes after the events the download emitted: read at once, they are all there.
  const progress = await page.evaluate(
    "window.__events.filter((e) => e.event === 'updater-download-progress').map((e) => e.payload.event)");
  check(progress[0] === 'started' && progress.includes('progress') && progress[progress.length - 1] === 'finished',
    'the download reports started, progress and finished', JSON.stringify(progress.slice(0, 3)));
  const refused = await updater('updater:install');
  check(typeof refused.error === 'string' && refused.error.includes('does not match the file'),
    'an update with a bad signature is refused with the reason', JSON.stringify(refused));
  check(sha256(installed) === originalHash, 'the executable is unchanged after the refusal');
  check(fs.readdirSync(downloads).filter((name) => name.startsWith('velmaren-update')).length === 0,
    'the refused download is deleted', JSON.stringify(fs.readdirSync(downloads)));
  check(fs.readdirSync(bin).length === 1, 'nothing is left beside the executable', JSON.stringify(fs.readdirSync(bin)));
  const alive = await page.evaluate(settled("window.__velmarenShell.invoke('test-delay', [0, 'alive'])", 5000));
  check(alive.value === 'alive' && main.child.exitCode === null, 'the program runs on after the refusal',
    JSON.stringify(alive));

  // The update card by clicks on the real elements: the help menu's update entry checks, the
  // card offers the release, its download runs to "downloaded", and a restart whose download
  // fails its signature shows the error state.
  const clickUpdateEntry = async () => {
    await page.click('.nav-rail__more');
    await page.click('.nav-rail__menu [data-action="check-update"]');
  };
  const cardReaches = (status, ms = 30000) => page.waitForExpression(
    `document.querySelector('.update-card')?.dataset.status === ${JSON.stringify(status)}`, `the update card ${status}`, ms)
    .then(() => true, () => false);
  const keepCard = async (name) => {
    const shot = await page.screenshot();
    fs.writeFileSync(path.join(artifactDir, `update-card-${name}.png`), shot);
    check(colourCount(shot) > 8, `the update card "${name}" is drawn`, `${colourCount(shot)} colours`);
  };
  await page.evaluate("window.__velmarenShell.invoke('window-show', [])");
  await clickUpdateEntry();
  check(await cardReaches('available'), 'a click on the update entry shows the release as "available"');
  await keepCard('available');
  await page.click('.update-card [data-action="download"]');
  check(await cardReaches('downloaded'), 'a click on download runs to "downloaded"');
  await keepCard('downloaded');
  await page.click('.update-card [data-action="restart"]');
  check(await cardReaches('error'), 'a restart with a badly signed download shows the error state');
  await keepCard('error');
  check(sha256(installed) === originalHash && main.child.exitCode === null,
    'the executable is unchanged and the program runs on after the card\'s refusal');
  await page.click('.update-card [data-action="close"]');

  // A well-signed update by the same clicks: installed, then the program starts again from it.
  fs.writeFileSync(path.join(served, 'release.json'), release(goodSignature));
  await clickUpdateEntry();
  check(await cardReaches('available'), 'the signed release is offered on the card');
  await page.click('.update-card [data-action="download"]');
  check(await cardReaches('downloaded'), 'the signed download runs to "downloaded"');
  const oldPid = processesRunning(installed)[0];
  await page.click('.update-card [data-action="restart"]').catch(() => {});
  const ended = await withTimeout(main.exited, 'the updated program to end for its restart', 30000)
    .catch(() => ({ code: 'still running' }));
  check(ended.code === 0, 'the program ends for the restart with 0', JSON.stringify(ended));
  page.close();
  check(sha256(installed) === sha256(update), 'the executable now holds the signed update');
  check((fs.statSync(installed).mode & 0o7777) === 0o755, 'the executable keeps its mode',
    (fs.statSync(installed).mode & 0o7777).toString(8));
  check(fs.readdirSync(bin).length === 1, 'no staging file is left beside the executable',
    JSON.stringify(fs.readdirSync(bin)));

  const restarted = await waitFor(() => processesRunning(installed).find((pid) => pid !== oldPid),
    'the restarted program', 20000, 100).catch(() => null);
  check(Number.isInteger(restarted) && restarted !== oldPid && restarted !== main.child.pid,
    'the program starts again with a new pid', JSON.stringify({ oldPid, restarted }));
  page = await openMain(host);
  const answered = await page.evaluate(settled("window.__velmarenShell.invoke('test-delay', [0, 'restarted'])", 5000));
  check(answered.value === 'restarted', 'the restarted program answers on the same DevTools port', JSON.stringify(answered));
  page.close();
} catch (error) {
  check(false, `the run went through: ${error.message}`);
} finally {
  if (failedCount()) {
    for (const launch of launches) fs.writeFileSync(path.join(artifactDir, `updater-${launch.name}.log`), launch.output());
  }
  // The restarted program is no child of ours: found by its executable.
  if (installed) {
    for (const pid of processesRunning(installed)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
  }
  await host.stop();
  lan.destroy();
}
finish();
