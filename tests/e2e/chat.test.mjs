// The chat pages end to end on two hosts of a private LAN, B bound to A, each running the
// program under its own Xvfb (A with Debian's openbox as its window manager): chat both ways by
// typing and clicking send, markup shown as text, a 10 s burn-after-reading message gone on both
// sides; a file and an orientation-6 JPEG pasted into the composer arrive and open on B; the popup sends and keeps itself on top; the
// search finds "a.b*c" literally and a click on the hit scrolls the main window to it; favorites
// made from the chat are stored with their notes and group; the preview turns the JPEG and copies a PNG with its sides swapped; a file
// that failed to go is resent by a click with its transfer id and arrives; after a restart of A the
// favorites are back in the dashboard's drawer, and the Markdown editor's "确认回填" fills the
// favorite dialog it came from. Screenshots go to the artifact folder, each checked for a drawn
// picture; axe-core runs over the chat view, the preview and the favorites drawer.
//
// Usage: node chat.test.mjs <velmaren-test-build> <artifact folder>
// Exits 77 (skipped) without root, since it only runs inside network namespaces.
import fs from 'node:fs';
import path from 'node:path';
import { NetnsLan } from './lib/netns_lan.mjs';
import { DesktopHost } from './lib/desktop_host.mjs';
import { waitFor, withTimeout } from './lib/cdp.mjs';
import { pngSize } from './lib/png.mjs';
import { shotKeeper } from './lib/shots.mjs';
import { check, failedCount, finish } from './lib/checks.mjs';
import { openMain } from './lib/main_page.mjs';
import { describeViolations, seriousViolations } from './lib/axe.mjs';
import { BOUND_CACHE_KEY, bindHosts, clickSteady, steadyBox } from './lib/pairing.mjs';

const [program, artifactDir] = process.argv.slice(2);
if (!program || !artifactDir) {
  console.error('usage: node chat.test.mjs <velmaren-test-build> <artifact folder>');
  process.exit(2);
}
const shots = path.join(artifactDir, 'chat');
fs.mkdirSync(shots, { recursive: true });
const started = Date.now();

const keepShot = shotKeeper(shots);

async function axeCheck(page, what, selector = null) {
  const violations = await seriousViolations(page, selector);
  check(violations.length === 0, `axe-core finds no serious violations in ${what}`, describeViolations(violations));
}

const q = (selector) => JSON.stringify(selector);

async function mouseAt(page, box, { button = 'left', clickCount = 1 } = {}) {
  const event = { x: box.x, y: box.y, button, clickCount };
  await page.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: box.x, y: box.y });
  await page.send('Input.dispatchMouseEvent', { type: 'mousePressed', ...event });
  await page.send('Input.dispatchMouseEvent', { type: 'mouseReleased', ...event });
}

// A click once nothing lies over the element any more (a closing dialog's mask, say).
async function clickUncovered(page, selector, what) {
  const box = await steadyBox(page, selector, what);
  await page.waitForExpression(`(() => {
    const target = document.querySelector(${q(selector)});
    const hit = document.elementFromPoint(${box.x}, ${box.y});
    return !!target && !!hit && target.contains(hit);
  })()`, `${what} uncovered`, 10000);
  await mouseAt(page, box);
}

async function rightClick(page, selector, what) {
  await mouseAt(page, await steadyBox(page, selector, what), { button: 'right' });
}

// Closing a window of the program ends its DevTools sessions: the main page is reached again.
function reachMain(host) {
  return waitFor(() => host.cdp.pageByUrl('velmaren://localhost/index.html', 3000).catch(() => null), 'the main page again', 20000, 500);
}

async function typeText(page, selector, text) {
  await clickSteady(page, selector, `the field ${selector}`);
  await page.send('Input.insertText', { text });
}

const rowText = (page, id) => page.evaluate(`(() => {
  const row = document.querySelector('[data-row-id=' + ${q(JSON.stringify(id))} + ']');
  return row ? row.querySelector('.chat-bubble').textContent : null;
})()`);

const messageIdWith = (page, text) => page.waitForExpression(`(() => {
  const row = [...document.querySelectorAll('.chat-row')].find((r) => r.querySelector('.chat-bubble__text') &&
    r.querySelector('.chat-bubble__text').textContent === ${q(text)});
  return row ? row.dataset.rowId : null;
})()`, `the message ${JSON.stringify(text)}`, 20000);

async function openChat(page, peerIp, what) {
  await clickSteady(page, '.nav-rail__link[data-path="/chat"]', `${what}'s rail chat entry`);
  await page.waitForExpression("location.hash.startsWith('#/chat') && !!document.querySelector('.chat-view')", `${what}'s chat page`, 15000);
  await keepShot(page, `${what}-chat-list`);
  const id = await page.waitForExpression(`(() => {
    const list = JSON.parse(localStorage.getItem(${q(BOUND_CACHE_KEY)}) || '[]');
    const d = list.find((x) => x && x.ip === ${q(peerIp)});
    return d ? d.id : null;
  })()`, `${what}'s bound peer`, 20000);
  await clickSteady(page, `.chat-device[data-device-id=${q(id)}]`, `${what}'s conversation with the peer`);
  await page.waitForExpression("!!document.querySelector('.chat-panel') && document.querySelector('.chat-panel__status').dataset.status === 'online'",
    `${what}'s peer online`, 60000);
  return id;
}

async function sendTyped(page, text) {
  await typeText(page, '[data-field="composer"]', text);
  await clickSteady(page, '[data-action="send"]', 'the send button');
}

const lan = NetnsLan.createOrSkip(2);
const a = new DesktopHost(lan, 1);
const b = new DesktopHost(lan, 2);
let mainA;
let mainB;
let pageA;
let pageB;
try {
  await a.start();
  await b.start();
  const openbox = lan.spawnIn(1, 'openbox', [], { env: a.env(), stdio: ['ignore', 'ignore', 'ignore'] });
  a.children.push(openbox);
  mainA = a.launch(program, [], { name: 'velmaren-a' });
  mainB = b.launch(program, [], { name: 'velmaren-b' });
  pageA = await openMain(a);
  pageB = await openMain(b);
  await bindHosts(a, b, { pageA, pageB });
  const ipA = NetnsLan.address(1);
  const ipB = NetnsLan.address(2);

  const bOnA = await openChat(pageA, ipB, 'a');
  const aOnB = await openChat(pageB, ipA, 'b');
  await keepShot(pageA, 'chat-empty');
  await axeCheck(pageA, 'the chat view', '.chat-view');

  // Both ways, by typing and clicking send.
  await sendTyped(pageA, 'hello from A');
  await messageIdWith(pageB, 'hello from A');
  await sendTyped(pageB, 'hello from B');
  const fromB = await messageIdWith(pageA, 'hello from B');
  check(!!fromB, 'chat goes both ways by typing and clicking send');

  // Markup is text on both sides.
  const markup = '<script>window.__x=1</script>';
  await sendTyped(pageA, markup);
  const idA = await messageIdWith(pageA, markup);
  const idB = await messageIdWith(pageB, markup);
  check(idA === idB && (await rowText(pageA, idA)) === markup && (await rowText(pageB, idB)) === markup,
    'a script text shows literally on both sides');
  check(await pageA.evaluate('window.__x === undefined') && await pageB.evaluate('window.__x === undefined'),
    'window.__x stays undefined on both sides');
  await sendTyped(pageA, 'compute a.b*c here');
  await sendTyped(pageA, 'decoy aXbbbc');
  const hitId = await messageIdWith(pageA, 'compute a.b*c here');
  await keepShot(pageA, 'chat-conversation');

  // Burn after reading, 10 s, gone on both sides.
  await clickSteady(pageA, '[data-action="burn"]', 'the burn switch');
  await pageA.waitForExpression("!!document.querySelector('[data-burn-bar]')", 'the burn bar');
  await keepShot(pageA, 'chat-burn-bar');
  const burnSent = Date.now();
  await sendTyped(pageA, 'burn me');
  const burnId = await messageIdWith(pageA, 'burn me');
  await messageIdWith(pageB, 'burn me');
  await clickSteady(pageA, '[data-action="burn"]', 'the burn switch off');
  const gone = (page) => page.evaluate(`!document.querySelector('[data-row-id=' + ${q(JSON.stringify(burnId))} + ']')`);
  check(!(await gone(pageA)) && Date.now() - burnSent < 9000, 'the burning message is still there before its 10 s');
  const goneBoth = await waitFor(async () => (await gone(pageA)) && (await gone(pageB)), 'the burnt message to go', 25000, 300)
    .catch(() => false);
  check(goneBoth === true && Date.now() - burnSent >= 9000, 'a 10 s burn-after-reading message is gone on both sides after it',
    `${Date.now() - burnSent} ms`);

  // A file and an orientation-6 JPEG, pasted into A's composer from the X clipboard.
  const filesDir = path.join(a.home, 'send');
  fs.mkdirSync(filesDir, { recursive: true });
  const doc = path.join(filesDir, 'notes.txt');
  fs.writeFileSync(doc, 'chat file body\n');
  const jpeg = path.join(filesDir, 'turned.jpg');
  // One thread: the image tools' worker threads wait by spinning, which on a starved machine can
  // outlast the command's time limit for a 40 x 20 picture.
  const magick = { env: a.env({ MAGICK_THREAD_LIMIT: '1' }) };
  const made = a.run('convert', ['-size', '40x20', 'xc:#ff0000', '-fill', '#0000ff', '-draw', 'rectangle 0,0 9,19', jpeg], magick);
  if (made.status !== 0) throw new Error(`convert: ${made.status} ${made.error ? made.error.message : ''} ${made.stderr}`);
  // The orientation goes in as an Exif segment of its own right after the start marker.
  const tiff = Buffer.from([0x49, 0x49, 0x2a, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00]);
  const exif = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const segment = Buffer.concat([Buffer.from([0xff, 0xe1, 0x00, exif.length + 2]), exif]);
  const plain = fs.readFileSync(jpeg);
  fs.writeFileSync(jpeg, Buffer.concat([plain.subarray(0, 2), segment, plain.subarray(2)]));
  const orientation = a.run('identify', ['-format', '%[orientation]', jpeg], magick).stdout;
  check(made.status === 0 && orientation === 'RightTop', 'the JPEG carries orientation 6', `${made.stderr} ${orientation}`);
  async function pasteFile(file) {
    a.run('bash', ['-c', `printf 'file://%s\\n' "$1" | xclip -selection clipboard -t text/uri-list -i`, 'paste', file]);
    await rightClick(pageA, '[data-field="composer"]', 'the composer');
    await clickSteady(pageA, '.context-menu [data-action="paste"]', 'the composer\'s paste item');
    await clickSteady(pageA, '.paste-confirm [data-action="confirm"]', 'the send confirmation');
  }
  await pasteFile(doc);
  const fileRow = await pageB.waitForExpression(`(() => {
    const row = [...document.querySelectorAll('.chat-row')].find((r) => r.textContent.includes('notes.txt') && r.querySelector('[data-action="open-file"]'));
    return row ? row.dataset.rowId : null;
  })()`, 'the file bubble on B', 30000).catch(() => null);
  check(!!fileRow, 'a file bubble arrives on B, ready to open');
  if (fileRow) {
    await clickSteady(pageB, `[data-row-id=${q(fileRow)}] [data-action="open-file"]`, 'B\'s open button');
    check(!(await pageB.evaluate("!!document.querySelector('.el-message--error')")), 'opening the received file reports no error');
  }
  await pasteFile(jpeg);
  const imageBox = await pageB.waitForExpression(`(() => {
    const img = [...document.querySelectorAll('.chat-bubble__picture')].find((i) => i.tagName === 'IMG' && i.complete && i.naturalWidth > 0);
    return img ? { w: img.naturalWidth, h: img.naturalHeight } : null;
  })()`, 'the image bubble on B', 30000).catch(() => null);
  check(!!imageBox, 'an image bubble arrives on B and shows the picture', JSON.stringify(imageBox));

  // The preview: opened by a click on B's picture, turned by a click, copied as a PNG.
  await clickSteady(pageB, 'img.chat-bubble__picture', 'B\'s picture');
  const preview = await b.cdp.pageByUrl('velmaren://localhost/imagePreview.html', 20000);
  const shown = await preview.waitForExpression(`(() => {
    const img = document.querySelector('[data-preview-image]');
    return img && img.complete && img.naturalWidth > 0 ? { w: img.naturalWidth, h: img.naturalHeight } : null;
  })()`, 'the picture in the preview', 15000).catch(() => null);
  check(!!shown && shown.w === 20 && shown.h === 40, 'the preview opens the JPEG upright by its orientation (20 × 40)', JSON.stringify(shown));
  await keepShot(preview, 'preview');
  await axeCheck(preview, 'the image preview');
  await clickSteady(preview, '[data-action="rotate"]', 'the rotate button');
  const turned = await preview.waitForExpression("document.querySelector('[data-preview-image]').style.transform.includes('rotate(-90deg)')",
    'the turn', 5000).catch(() => false);
  check(turned === true, 'a click turns the picture by 90°');
  await clickSteady(preview, '[data-action="copy"]', 'the copy button');
  const png = await waitFor(() => {
    const out = b.lan.runIn(2, 'xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { env: b.env(), encoding: 'buffer', timeout: 10000 });
    return out.status === 0 && out.stdout && out.stdout.length > 8 ? out.stdout : null;
  }, 'a PNG on B\'s clipboard', 15000, 300).catch(() => null);
  const size = png ? pngSize(png) : null;
  check(size && shown && size.width === shown.h && size.height === shown.w, 'copy puts a PNG on the clipboard with its sides swapped',
    `${JSON.stringify(shown)} -> ${JSON.stringify(size)}`);
  preview.close();

  // The popup, from a right click in the chat view: it sends, and its pin keeps it on top.
  await rightClick(pageA, `.chat-device[data-device-id=${q(bOnA)}]`, 'the device row');
  await clickSteady(pageA, '.context-menu [data-action="popup"]', 'the separate-window item');
  const popup = await a.cdp.pageByUrl(`velmaren://localhost/chatPopup.html`, 20000);
  await popup.waitForExpression("!!document.querySelector('[data-field=\"composer\"]') && document.querySelectorAll('.chat-row').length > 0",
    'the popup with the conversation', 15000);
  await sendTyped(popup, 'sent from the popup');
  await messageIdWith(pageB, 'sent from the popup');
  check(true, 'a message typed in the popup reaches the peer');
  await clickSteady(popup, '[data-action="pin"]', 'the popup pin');
  const above = await waitFor(() => {
    const ids = (a.run('xdotool', ['search', '--pid', String(mainA.child.pid)]).stdout || '').trim().split('\n').filter(Boolean);
    for (const id of ids) {
      const props = a.run('xprop', ['-id', id, 'WM_NAME', '_NET_WM_STATE']).stdout || '';
      if (/Chat Popup|聊天/.test(props) && props.includes('_NET_WM_STATE_ABOVE')) return props;
    }
    return null;
  }, 'the popup above other windows', 10000, 300).catch(() => null);
  check(!!above, 'the pinned popup has _NET_WM_STATE_ABOVE under openbox', String(above));
  await keepShot(popup, 'popup');
  popup.close();

  // Search: "a.b*c" literally; a click on the hit scrolls the main window to it.
  await clickSteady(pageA, '[data-action="more"]', 'the more button');
  await clickSteady(pageA, '[data-action="search"]', 'the search command');
  const search = await a.cdp.pageByUrl('velmaren://localhost/chatSearch.html', 20000);
  await search.waitForExpression("!!document.querySelector('[data-field=\"query\"]') && document.querySelectorAll('.chat-search__row').length > 0",
    'the search window with messages', 15000);
  await typeText(search, '[data-field="query"]', 'a.b*c');
  const hits = await search.waitForExpression(`(() => {
    const rows = [...document.querySelectorAll('.chat-search__row')];
    return rows.length ? rows.map((r) => ({ id: r.dataset.msgId, marks: [...r.querySelectorAll('mark.kw')].map((m) => m.textContent) })) : null;
  })()`, 'the hits', 10000);
  check(hits.length === 1 && hits[0].id === hitId && hits[0].marks.join() === 'a.b*c', 'search finds a.b*c literally, marked',
    JSON.stringify(hits));
  await keepShot(search, 'search');
  await clickSteady(search, `.chat-search__row[data-msg-id=${q(hitId)}] [data-action="locate"]`, 'the locate button');
  await new Promise((resolve) => setTimeout(resolve, 500));
  pageA = await reachMain(a);
  const located = await pageA.waitForExpression(`(() => {
    const row = document.querySelector('[data-row-id=' + ${q(JSON.stringify(hitId))} + ']');
    const list = document.querySelector('[data-chat-list]');
    if (!row || !list || !location.hash.includes('msgId=')) return false;
    const r = row.getBoundingClientRect();
    const l = list.getBoundingClientRect();
    return r.top >= l.top && r.bottom <= l.bottom;
  })()`, 'the main window at the hit', 10000).catch(() => false);
  check(located === true, 'a click on the hit scrolls "main" to that message');

  // Favorites from the chat: a link, a Markdown text and a file, with a note and a group.
  await sendTyped(pageA, 'https://example.org/page');
  await sendTyped(pageA, '# Plan\n\n**bold** item');
  const favoriteOf = async (match, note, newGroup) => {
    const id = await pageA.waitForExpression(`(() => {
      const row = [...document.querySelectorAll('.chat-row')].reverse().find((r) => r.querySelector('.chat-bubble').textContent.includes(${q(match)}));
      return row ? row.dataset.rowId : null;
    })()`, `the message with ${match}`, 15000);
    await rightClick(pageA, `[data-row-id=${q(id)}] .chat-bubble`, 'the bubble');
    await clickSteady(pageA, '.context-menu [data-action="favorite"]', 'the favorite item');
    await steadyBox(pageA, '.favorite-dialog [data-field="note"]', 'the favorite dialog');
    await typeText(pageA, '.favorite-dialog [data-field="note"]', note);
    if (newGroup) {
      await clickSteady(pageA, '.favorite-dialog [data-action="new-group"]', 'the new-group chip');
      await typeText(pageA, '.favorite-dialog [data-field="group-name"]', newGroup);
      await clickSteady(pageA, '.favorite-dialog [data-action="create-group"]', 'the create-group button');
    }
    await keepShot(pageA, `favorite-dialog-${note}`);
    await clickSteady(pageA, '.favorite-dialog [data-action="save"]', 'the save button');
    await pageA.waitForExpression("!document.querySelector('.favorite-dialog') || getComputedStyle(document.querySelector('.favorite-dialog')).display === 'none' || !document.querySelector('.favorite-dialog').offsetParent",
      'the dialog closed', 10000).catch(() => {});
  };
  await favoriteOf('https://example.org/page', 'link-note', 'Keep');
  await new Promise((resolve) => setTimeout(resolve, 1000));
  await favoriteOf('Plan', 'md-note');
  await new Promise((resolve) => setTimeout(resolve, 1000));
  await favoriteOf('notes.txt', 'file-note');

  const stored = await pageA.waitForExpression(`window.__velmarenShell.invoke('db:favorites:getAll', []).then((list) =>
    list.length === 3 ? list : null)`, 'the three favorites stored', 15000).catch(() => null);
  const notes = (list) => (list || []).map((f) => `${f.type}:${f.note}`).sort().join(' ');
  check(!!stored && notes(stored) === 'file:file-note link:link-note text:md-note' &&
    stored.some((f) => f.mimeType === 'text/markdown') && stored.some((f) => f.groupId),
  'favorites of a link, a Markdown text and a file are stored with their notes and a group', notes(stored));

  // A file that failed to go (removed between the paste and the confirmation), resent by a click
  // on its failure mark once it is back: the same transfer id, and it arrives.
  const again = path.join(filesDir, 'again.txt');
  fs.writeFileSync(again, 'sent the second time\n');
  a.run('bash', ['-c', `printf 'file://%s\\n' "$1" | xclip -selection clipboard -t text/uri-list -i`, 'paste', again]);
  await rightClick(pageA, '[data-field="composer"]', 'the composer');
  await clickSteady(pageA, '.context-menu [data-action="paste"]', 'the composer\'s paste item');
  await steadyBox(pageA, '.paste-confirm [data-action="confirm"]', 'the send confirmation');
  fs.rmSync(again);
  await clickSteady(pageA, '.paste-confirm [data-action="confirm"]', 'the send confirmation');
  const storedAgain = (status) => pageA.waitForExpression(`window.__velmarenShell.invoke('db:chat:getAll', []).then((all) => {
    const mine = (all[${q(bOnA)}] || []).filter((m) => m.content === 'again.txt');
    return mine.length === 1 && mine[0].transferStatus === ${q(status)} ? mine[0] : null;
  })`, `again.txt ${status} on A`, 30000).catch(() => null);
  const failed = await storedAgain('failed');
  check(!!failed && !!failed.transferId, 'a file removed before its upload fails', JSON.stringify(failed));
  if (failed) {
    fs.writeFileSync(again, 'sent the second time\n');
    await clickUncovered(pageA, `[data-row-id=${q(failed.id)}] .send-failed-icon--clickable`, 'the failure mark');
    await clickSteady(pageA, '.app-confirm .app-confirm__confirm', 'the resend confirmation');
    const resent = await storedAgain('completed');
    check(!!resent && resent.id !== failed.id && resent.transferId === failed.transferId,
      'the click resends it as a new message with the same transfer id', `${JSON.stringify(failed)} -> ${JSON.stringify(resent)}`);
    const arrived = await pageB.waitForExpression(`(() => {
      const row = [...document.querySelectorAll('.chat-row')].find((r) => r.textContent.includes('again.txt') && r.querySelector('[data-action="open-file"]'));
      return row ? row.dataset.rowId : null;
    })()`, 'the resent file on B', 30000).catch(() => null);
    check(!!arrived && arrived === (resent && resent.id), 'the resent file arrives on B', String(arrived));
  }

  // A restart of A: the favorites come back whole in the dashboard's drawer.
  await pageA.close();
  mainA.child.kill('SIGTERM');
  const stoppedA = await withTimeout(mainA.exited, 'A to stop', 15000).catch(() => ({ code: 'still running' }));
  check(stoppedA.code === 0, 'SIGTERM stops A with 0', JSON.stringify(stoppedA));
  mainA = a.launch(program, [], { name: 'velmaren-a-again' });
  pageA = await openMain(a);
  await clickSteady(pageA, '.nav-rail__link[data-path="/"]', 'A\'s rail dashboard entry');
  await clickSteady(pageA, '[data-test="action-open-favorites"]', 'the favorites button');
  const cards = await pageA.waitForExpression(`(() => {
    const list = [...document.querySelectorAll('[data-test="favorites-drawer"] .favorite-card')];
    return list.length === 3 ? list.map((c) => c.dataset.type + ':' + c.textContent) : null;
  })()`, 'three favorites in the drawer', 20000).catch(() => null);
  const shows = (type, ...texts) => (cards || []).some((c) => c.startsWith(type + ':') && texts.every((x) => c.includes(x)));
  check(!!cards && shows('link', 'example.org', 'link-note', 'Keep') && shows('text', 'Plan', 'md-note') && shows('file', 'notes.txt', 'file-note'),
    'favorites of a link, a Markdown text and a file survive a restart with their notes and group', JSON.stringify(cards));
  await keepShot(pageA, 'favorites-drawer');
  await axeCheck(pageA, 'the favorites drawer', '[data-test="favorites-drawer"]');

  // The Markdown editor, opened from the favorite dialog: "确认回填" fills that dialog.
  await clickSteady(pageA, '[data-test="favorites-drawer"] [data-action="add-favorite"]', 'the add button');
  await typeText(pageA, '.favorite-dialog [data-field="content"]', 'draft');
  await clickSteady(pageA, '.favorite-dialog [data-action="large-editor"]', 'the large-editor button');
  const editor = await a.cdp.pageByUrl('velmaren://localhost/markdownEditor.html', 20000);
  await editor.waitForExpression("document.querySelector('.md-editor__input') && document.querySelector('.md-editor__input').value === 'draft'",
    'the editor with the dialog\'s text', 15000);
  await clickSteady(editor, '.md-editor__input', 'the editor\'s text area');
  await editor.evaluate("document.querySelector('.md-editor__input').select()");
  const edited = '# Edited\n\n- from the editor';
  await editor.send('Input.insertText', { text: edited });
  await editor.waitForExpression("!!document.querySelector('.md-editor__preview h1')", 'the rendered preview', 10000);
  await keepShot(editor, 'markdown-editor');
  await clickSteady(editor, '[data-action="apply"]', 'the apply button');
  const filled = await pageA.waitForExpression(`(() => {
    const area = document.querySelector('.favorite-dialog [data-field="content"]');
    return area && area.value === ${q(edited)} ? area.value : null;
  })()`, 'the dialog filled from the editor', 15000).catch(() => null);
  check(filled === edited, '"确认回填" in the editor fills the favorite dialog it was opened from', String(filled));
  await keepShot(pageA, 'favorite-dialog-filled');
} catch (error) {
  check(false, `the run went through: ${error.message}`);
  console.log(`# a's program: exit ${mainA && mainA.child.exitCode} signal ${mainA && mainA.child.signalCode}`);
  for (const [name, page] of [['a', pageA], ['b', pageB]]) {
    if (!page) continue;
    const shot = await page.screenshot().catch(() => null);
    if (shot) fs.writeFileSync(path.join(shots, `failure-${name}.png`), shot);
    const state = await page.evaluate("location.hash + ' | ' + (document.querySelector('main') || document.body).innerText.slice(0, 600)").catch(() => '');
    console.log(`# ${name}: ${state.replace(/\n/g, ' / ')}`);
  }
} finally {
  if (failedCount()) {
    if (mainA) fs.writeFileSync(path.join(artifactDir, 'chat-a.log'), mainA.output());
    if (mainB) fs.writeFileSync(path.join(artifactDir, 'chat-b.log'), mainB.output());
  }
  await a.stop();
  await b.stop();
  lan.destroy();
  console.log(`# chat test took ${Math.round((Date.now() - started) / 1000)} s`);
}
finish();
