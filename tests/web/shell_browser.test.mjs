// The main window's pages in Debian's Chromium (headless), driven over the DevTools protocol on
// a pipe, with a page-side stand-in for the desktop shell: the rail in both themes, every state
// of the update card reached by real clicks, the external-share dialog, the quit confirmation.
// Screenshots go to the artifacts folder, each with a colour-count check. Only 127.0.0.1 is used.
//
//   node shell_browser.test.mjs <built pages> <artifacts folder>
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import http from 'node:http'
import os from 'node:os'
import path from 'node:path'
import { colourCount } from '../e2e/lib/png.mjs'

const [DIST, OUT] = process.argv.slice(2)
if (!DIST || !fs.existsSync(path.join(DIST, 'index.html'))) {
  console.log(`skipped: no built pages in ${DIST}`)
  process.exit(77)
}
const CHROMIUM = '/usr/bin/chromium'
if (!fs.existsSync(CHROMIUM)) {
  console.log('skipped: no chromium')
  process.exit(77)
}
fs.mkdirSync(OUT, { recursive: true })
const STEP_MS = 10000
const results = []
const check = (name, ok, detail = '') => {
  results.push(`${ok ? 'ok' : 'not ok'} - ${name}${detail ? ' ' + detail : ''}`)
  console.log(results.at(-1))
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// A page-side stand-in for window.__velmarenShell: channel answers, recorded sends, events, and
// an updater whose mode ("available", "none", "badsig") a test puts in page storage.
const FAKE_SHELL = `
(() => {
  const listeners = new Map()
  window.__sent = []
  window.__invoked = []
  window.__facilities = []
  window.__updaterMode = localStorage.getItem('fake-updater') || 'available'
  const emit = (event, payload) => { for (const h of [...(listeners.get(event) || [])]) h(payload, event) }
  window.__emitNative = emit
  const answers = { 'get-current-device': { name: 'Test PC', ip: '127.0.0.1' }, 'db:kv:get': null, 'check-port-occupied': false, 'get-share-links': { success: true, shares: [] }, 'get-file-stat': { size: 4321, mtime: 1700000000000, isFile: true, isDirectory: false } }
  const wait = (ms) => new Promise((r) => setTimeout(r, ms))
  window.__velmarenShell = Object.freeze({
    label: 'main',
    invoke: (channel, args) => { window.__invoked.push([channel, args]); return Promise.resolve(channel in answers ? answers[channel] : { success: true }) },
    send: (channel, args) => { window.__sent.push([channel, args]); return Promise.resolve(null) },
    listen: (event, handler) => { if (!listeners.has(event)) listeners.set(event, new Set()); listeners.get(event).add(handler); return () => listeners.get(event).delete(handler) },
    emit: (event, payload) => { emit(event, payload); return Promise.resolve(null) },
    emitTo: (label, event, payload) => { if (label === 'main') emit(event, payload); return Promise.resolve(null) },
    onDragDrop: () => () => {},
    async call(facility, args) {
      window.__facilities.push([facility, args])
      const mode = window.__updaterMode
      if (facility === 'updater:check') {
        await wait(300)
        if (mode === 'none') return null
        return { version: '2.1.0', notes: 'Faster transfers and a new update card.', pubDate: '' }
      }
      if (facility === 'updater:download') {
        emit('updater-download-progress', { event: 'started', contentLength: 1000 })
        for (let i = 0; i < 4; i++) { await wait(150); emit('updater-download-progress', { event: 'progress', chunkLength: 250, contentLength: 1000 }) }
        emit('updater-download-progress', { event: 'finished' })
        return { version: '2.1.0' }
      }
      if (facility === 'updater:install') {
        await wait(100)
        if (mode === 'badsig') throw 'the update signature does not verify'
        return null
      }
      return null
    },
  })
})()
`

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png', '.wav': 'audio/wav', '.woff2': 'font/woff2', '.json': 'application/json' }
// The shell serves local files under /__local/; here only the test's own video fixture.
const FIXTURES = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../e2e/fixtures')
const LOCAL = '/__local/'
const server = http.createServer((req, res) => {
  const name = decodeURIComponent(new URL(req.url, 'http://x').pathname)
  if (name.startsWith(LOCAL)) {
    const file = path.resolve('/' + name.slice(LOCAL.length))
    if (path.dirname(file) !== FIXTURES || !fs.existsSync(file)) {
      res.writeHead(404)
      return res.end()
    }
    res.writeHead(200, { 'content-type': 'video/webm', 'access-control-allow-origin': '*' })
    return fs.createReadStream(file).pipe(res)
  }
  const file = path.join(DIST, path.normalize(name).replace(/^([/\\])+/, ''))
  if (!file.startsWith(path.resolve(DIST)) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
    res.writeHead(404)
    return res.end()
  }
  res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' })
  fs.createReadStream(file).pipe(res)
})
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
const ORIGIN = `http://127.0.0.1:${server.address().port}`
const BASE = `${ORIGIN}/index.html`

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'velmaren-pages-'))
const chrome = spawn(
  CHROMIUM,
  ['--headless', '--no-sandbox', '--disable-gpu', '--hide-scrollbars', '--remote-debugging-pipe', `--user-data-dir=${profile}`,
    '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-default-apps',
    '--window-size=1100,720', 'about:blank'],
  { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] },
)
const toChrome = chrome.stdio[3]
const fromChrome = chrome.stdio[4]
let nextId = 1
let sessionId = null
const pending = new Map()
const consoleErrors = []
let buffered = ''
fromChrome.on('data', (chunk) => {
  buffered += chunk.toString('utf8')
  let cut
  while ((cut = buffered.indexOf('\0')) >= 0) {
    const m = JSON.parse(buffered.slice(0, cut))
    buffered = buffered.slice(cut + 1)
    if (m.id && pending.has(m.id)) {
      const p = pending.get(m.id)
      pending.delete(m.id)
      m.error ? p.reject(new Error(m.error.message)) : p.resolve(m.result)
    } else if (m.method === 'Runtime.exceptionThrown') {
      consoleErrors.push(m.params.exceptionDetails.exception?.description || m.params.exceptionDetails.text)
    }
  }
})
function raw(method, params = {}, session = sessionId) {
  const id = nextId++
  const message = { id, method, params }
  if (session) message.sessionId = session
  toChrome.write(JSON.stringify(message) + '\0')
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject })
    setTimeout(() => pending.has(id) && (pending.delete(id), reject(new Error(`timed out: ${method}`))), STEP_MS)
  })
}
const send = (method, params) => raw(method, params)
async function evaluate(expression) {
  const r = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true })
  if (r.exceptionDetails) throw new Error(JSON.stringify(r.exceptionDetails))
  return r.result.value
}
async function waitFor(expression, what, ms = STEP_MS) {
  const end = Date.now() + ms
  while (Date.now() < end) {
    if (await evaluate(expression)) return true
    await sleep(50)
  }
  throw new Error('timed out: ' + what)
}
async function shot(name) {
  const { data } = await send('Page.captureScreenshot', { format: 'png' })
  const buffer = Buffer.from(data, 'base64')
  fs.writeFileSync(path.join(OUT, `${name}.png`), buffer)
  const colours = colourCount(buffer)
  // A blank or single-colour page means nothing was drawn.
  check(`screenshot ${name}`, colours >= 8, `(${colours} colours)`)
}
async function click(selector) {
  const box = await evaluate(`(() => { const e = document.querySelector(${JSON.stringify(selector)}); if (!e) return null; const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 } })()`)
  if (!box) throw new Error('no element ' + selector)
  for (const type of ['mouseMoved', 'mousePressed', 'mouseReleased']) {
    await send('Input.dispatchMouseEvent', { type, x: box.x, y: box.y, button: 'left', clickCount: 1 })
  }
}
async function load(setup = '') {
  await send('Page.navigate', { url: `${ORIGIN}/about.html` })
  await waitFor(`document.readyState === 'complete'`, 'about loaded')
  await evaluate(`localStorage.clear(); ${setup}; true`)
  await send('Page.navigate', { url: BASE })
  await waitFor(`!!document.querySelector('.nav-rail')`, 'the rail')
  await sleep(1600) // the first silent check runs 1 s after start
}

try {
  const { targetInfos } = await raw('Target.getTargets', {}, null)
  const page = targetInfos.find((t) => t.type === 'page')
  sessionId = (await raw('Target.attachToTarget', { targetId: page.targetId, flatten: true }, null)).sessionId
  await send('Page.enable')
  await send('Runtime.enable')
  await send('Emulation.setDeviceMetricsOverride', { width: 1100, height: 720, deviceScaleFactor: 1, mobile: false })
  await send('Page.addScriptToEvaluateOnNewDocument', { source: FAKE_SHELL })

  // Rail in both themes; a silent check finding 2.1.0 shows the card with "skip".
  await load(`localStorage.setItem('theme-mode', 'light')`)
  check('silent offer shows the card', await evaluate(`document.querySelector('.update-card')?.dataset.status === 'available' && !!document.querySelector('[data-action=skip]')`))
  await shot('rail-light-silent-available')
  await load(`localStorage.setItem('theme-mode', 'dark'); localStorage.setItem('fake-updater', 'none')`)
  check('silent check finding nothing shows no card', await evaluate(`!document.querySelector('.update-card')`))
  await shot('rail-dark')

  // A click on the rail menu's update entry: checking, then not-available for 3 s.
  await click('[data-action=menu]')
  await waitFor(`!!document.querySelector('[data-action=check-update]') && document.querySelector('[data-action=check-update]').getBoundingClientRect().width > 0`, 'the rail menu')
  await sleep(300)
  await shot('rail-dark-menu')
  await click('[data-action=check-update]')
  await waitFor(`document.querySelector('.update-card')?.dataset.status === 'checking'`, 'checking')
  await shot('card-checking')
  await waitFor(`document.querySelector('.update-card')?.dataset.status === 'not-available'`, 'not-available')
  await sleep(250)
  await shot('card-not-available')
  await waitFor(`!document.querySelector('.update-card')`, 'the card hides after 3 s', 5000)
  check('not-available hides itself', true)

  // Available, download to downloaded, restart.
  await load(`localStorage.setItem('theme-mode', 'light'); localStorage.setItem('fake-updater', 'available'); localStorage.setItem('skipped-version', '2.1.0')`)
  check('a skipped version shows nothing', await evaluate(`!document.querySelector('.update-card')`))
  await click('[data-action=menu]')
  await sleep(400)
  await click('[data-action=check-update]')
  await waitFor(`document.querySelector('.update-card')?.dataset.status === 'available'`, 'available')
  await sleep(250)
  await shot('card-available')
  // A first start follows the system's language (headless Chromium's is English) and stores it.
  check('the target carries the platform and language', await evaluate(`window.__facilities.find(f => f[0] === 'updater:check')[1].target === 'linux-qelt&lang=en'`))
  await click('[data-action=download]')
  await waitFor(`document.querySelector('.update-card')?.dataset.status === 'downloading' && document.querySelector('.update-card__detail').textContent !== '0%'`, 'downloading')
  await shot('card-downloading')
  await waitFor(`document.querySelector('.update-card')?.dataset.status === 'downloaded'`, 'downloaded')
  await sleep(250)
  await shot('card-downloaded')
  await click('[data-action=restart]')
  await waitFor(`window.__facilities.some(f => f[0] === 'updater:install')`, 'install asked')
  check('restart asks the shell to install', true)

  // A bad signature: the install is refused and the card shows the error.
  await load(`localStorage.setItem('theme-mode', 'dark'); localStorage.setItem('fake-updater', 'badsig')`)
  await waitFor(`document.querySelector('.update-card')?.dataset.status === 'available'`, 'available (silent)')
  await click('[data-action=download]')
  await waitFor(`document.querySelector('.update-card')?.dataset.status === 'downloaded'`, 'downloaded')
  await click('[data-action=restart]')
  await waitFor(`document.querySelector('.update-card')?.dataset.status === 'error'`, 'error')
  await sleep(250)
  check('bad signature shows its message', await evaluate(`document.querySelector('.update-card__detail').textContent === 'the update signature does not verify'`))
  await shot('card-error-dark')

  // Files from a second launch, and the quit confirmation from Ctrl+Q and the event at once.
  await load(`localStorage.setItem('theme-mode', 'light'); localStorage.setItem('fake-updater', 'none'); localStorage.setItem('app-settings', JSON.stringify({ language: 'zh-CN' }))`)
  await evaluate(`window.__emitNative('on-external-file-share', ['/tmp/a.txt', '/tmp/b.txt']); true`)
  await waitFor(`!!document.querySelector('.external-share__name')`, 'the share dialog')
  await sleep(400)
  check('two files show "2 个文件"', await evaluate(`document.querySelector('.external-share__name').textContent === '2 个文件'`))
  await shot('external-share')
  await click('[data-action=cancel]')
  await sleep(400)
  await send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key: 'q', code: 'KeyQ', windowsVirtualKeyCode: 81, modifiers: 2 })
  await evaluate(`window.__emitNative('confirm-quit-request', null); true`)
  await send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'q', code: 'KeyQ', windowsVirtualKeyCode: 81, modifiers: 2 })
  await waitFor(`!!document.querySelector('.app-confirm__confirm')`, 'the quit dialog')
  await sleep(400)
  check('one quit dialog', await evaluate(`document.querySelectorAll('.app-confirm__message').length === 1`))
  await shot('quit-confirm')
  await click('.app-confirm__confirm')
  await waitFor(`window.__sent.some(s => s[0] === 'confirm-quit')`, 'confirm-quit sent')
  check('confirming sends confirm-quit', true)

  // A thumbnail from a real video: one extraction for three callers, then the cache.
  const clip = path.join(FIXTURES, 'clip_3s.webm')
  const meta = await evaluate(`(async () => {
    const ipc = window.electron.ipcRenderer
    const all = await Promise.all([1, 2, 3].map(() => ipc.invoke('video:get-meta', ${JSON.stringify(clip)})))
    const again = await ipc.invoke('video:get-meta', ${JSON.stringify(clip)})
    const image = new Image()
    image.src = all[0] && all[0].thumbnailUrl
    await image.decode().catch(() => {})
    const saved = window.__invoked.filter((c) => c[0] === 'db:files:update')
    return { first: all[0] && { ...all[0], thumbnailUrl: all[0].thumbnailUrl.slice(0, 23) }, same: all.every((m) => JSON.stringify(m) === JSON.stringify(all[0])) && JSON.stringify(again) === JSON.stringify(all[0]), saved: saved.length, thumb: [image.naturalWidth, image.naturalHeight], videos: document.querySelectorAll('video').length }
  })()`)
  check('video metadata from a real frame', !!meta.first && meta.first.thumbnailUrl === 'data:image/jpeg;base64,' && meta.first.durationMs > 2500 && meta.first.durationMs < 3500, JSON.stringify(meta))
  check('three callers share one extraction, the fourth reads the cache', meta.same && meta.saved === 1, `(${meta.saved} database writes)`)
  check('the thumbnail is at most 320 wide and keeps the aspect', meta.thumb[0] === Math.min(320, meta.first.width) && Math.abs(meta.thumb[1] - Math.round((meta.thumb[0] * meta.first.height) / meta.first.width)) <= 1, JSON.stringify(meta.thumb))
  check('the hidden video element is removed', meta.videos === 0)

  // English.
  await load(`localStorage.setItem('app-settings', JSON.stringify({ language: 'en' }))`)
  await click('[data-action=menu]')
  await sleep(400)
  await shot('rail-menu-en')
  check('no uncaught page exceptions', consoleErrors.length === 0, consoleErrors.join(' | '))
} catch (error) {
  check('the run went through', false, error.stack)
} finally {
  const exited = new Promise((resolve) => chrome.once('exit', resolve))
  await raw('Browser.close', {}, null).catch(() => chrome.kill())
  await Promise.race([exited, sleep(5000)])
  server.close()
  try {
    fs.rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 })
  } catch (error) {
    console.log(`# the browser profile ${profile} stays: ${error.message}`)
  }
  const failed = results.filter((r) => r.startsWith('not ok')).length
  console.log(failed ? `${failed} failed` : `all ${results.length} passed`)
  process.exit(failed ? 1 : 0)
}
