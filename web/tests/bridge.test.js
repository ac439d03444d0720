import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createIpcRenderer, getPathForFile, installBridge } from '../src/bridge/ipcBridge.js'
import { registerPageServices, resetPageServices } from '../src/bridge/pageServices.js'
import { localFileUrl, onFileDragDrop } from '../src/bridge/shellFacilities.js'
import { currentLanguage, t } from '../src/i18n/language.js'
import { flush, recordingShell } from './recording.js'

let shell
let menu
beforeEach(() => {
  shell = recordingShell()
  window.__velmarenShell = shell
  menu = { bound: [], recent: [], rebuilt: 0, checks: [] }
  registerPageServices({
    menuSetBoundDevices: (list) => menu.bound.push(list),
    menuSetRecentTransfers: (list) => menu.recent.push(list),
    menuRebuild: () => menu.rebuilt++,
    runUpdateCheck: (opts) => menu.checks.push(opts),
    videoMeta: async (path) => ({ path, duration: 3 }),
    // as every page's start registers it
    translate: t,
  })
})
afterEach(() => {
  delete window.__velmarenShell
  resetPageServices()
})

describe('invoke routing', () => {
  it('sends the channel and its arguments, an empty array for none', async () => {
    const { ipcRenderer } = createIpcRenderer()
    await ipcRenderer.invoke('get-current-device')
    await ipcRenderer.invoke('probe-ip', '127.0.0.1', 38888, 500)
    expect(shell.invokes).toEqual([
      { channel: 'get-current-device', args: [] },
      { channel: 'probe-ip', args: ['127.0.0.1', 38888, 500] },
    ])
  })

  it('rejects with the native error text unchanged', async () => {
    shell.answers['db:kv:get'] = new Error('poisoned lock: another task failed inside')
    const { ipcRenderer } = createIpcRenderer()
    await expect(ipcRenderer.invoke('db:kv:get', 'x')).rejects.toBe('poisoned lock: another task failed inside')
  })

  // Guards which names stay in the page, which go native, and which do both.
  const cases = [
    { channel: 'check-for-update', args: [], native: false, want: { hasUpdate: false } },
    { channel: 'video:get-meta', args: ['/v.mp4'], native: false, want: { path: '/v.mp4', duration: 3 } },
    { channel: 'update-bound-devices', args: [[{ id: 'a' }]], native: true, want: { success: true }, menuBound: 1 },
    { channel: 'Check-For-Update', args: [], native: true, want: { success: true } },
  ]
  for (const c of cases) {
    it(`${c.channel} ${c.native ? 'reaches' : 'does not reach'} the native side`, async () => {
      const { ipcRenderer } = createIpcRenderer()
      expect(await ipcRenderer.invoke(c.channel, ...c.args)).toEqual(c.want)
      expect(shell.invokes.map((i) => i.channel)).toEqual(c.native ? [c.channel] : [])
      expect(menu.bound.length).toBe(c.menuBound || 0)
    })
  }

  it('answers the update check with no update when the check fails', async () => {
    registerPageServices({ checkForUpdate: async () => { throw new Error('offline') } })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { ipcRenderer } = createIpcRenderer()
    expect(await ipcRenderer.invoke('check-for-update')).toEqual({ hasUpdate: false })
    registerPageServices({ checkForUpdate: async () => ({ hasUpdate: true, version: '2.1.0' }) })
    expect(await ipcRenderer.invoke('check-for-update')).toEqual({ hasUpdate: true, version: '2.1.0' })
  })

  // Guards the shapes of the dialog answers: a lone path becomes a list, a directory one path.
  const dialogs = [
    { channel: 'select-files', answer: null, want: { canceled: true, filePaths: [] } },
    { channel: 'select-files', answer: '/a.txt', want: { canceled: false, filePaths: ['/a.txt'] } },
    { channel: 'select-files', answer: ['/a', '/b'], want: { canceled: false, filePaths: ['/a', '/b'] } },
    { channel: 'select-directory', answer: ['/d1', '/d2'], want: { canceled: false, filePaths: ['/d1'] } },
    { channel: 'select-directory', answer: null, want: { canceled: true, filePaths: [] } },
  ]
  for (const d of dialogs) {
    it(`${d.channel} answered ${JSON.stringify(d.answer)}`, async () => {
      currentLanguage.value = 'en'
      shell.dialogAnswer = d.answer
      const { ipcRenderer } = createIpcRenderer()
      expect(await ipcRenderer.invoke(d.channel)).toEqual(d.want)
      const { args } = shell.facilities[0]
      expect(args.directory).toBe(d.channel === 'select-directory')
      expect(args.multiple).toBe(d.channel === 'select-files')
      expect(args.title).toBe(d.channel === 'select-files' ? 'Select Files to Send' : 'Storage Location')
      expect(shell.invokes).toEqual([])
      currentLanguage.value = 'system'
    })
  }
})

describe('send routing', () => {
  const cases = [
    { channel: 'menu-update-recent-transfers', args: [[{ id: 1 }]], native: false },
    { channel: 'app-language-updated', args: ['en'], native: true, rebuilt: 1 },
    { channel: 'check-for-updates', args: [{ isSilent: true }], native: false, checks: [{ silent: true }] },
    { channel: 'check-for-updates', args: [{ isSilent: 'true' }], native: false, checks: [{ silent: false }] },
    { channel: 'check-for-updates', args: [], native: false, checks: [{ silent: false }] },
    { channel: 'download-update', args: [], native: false },
    { channel: 'install-update', args: [], native: false },
    { channel: 'renderer-ready', args: [], native: true },
  ]
  for (const c of cases) {
    it(`${c.channel} ${JSON.stringify(c.args)}`, async () => {
      const { ipcRenderer } = createIpcRenderer()
      expect(ipcRenderer.send(c.channel, ...c.args)).toBeUndefined()
      await flush()
      expect(shell.sends).toEqual(c.native ? [{ channel: c.channel, args: c.args }] : [])
      expect(menu.rebuilt).toBe(c.rebuilt || 0)
      expect(menu.checks).toEqual(c.checks || [])
      expect(shell.invokes).toEqual([])
    })
  }

  it('logs a failed send and never throws', async () => {
    shell.send = () => Promise.reject('ipc down')
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const { ipcRenderer } = createIpcRenderer()
    expect(() => ipcRenderer.send('tray-update-self-name', 'Desk')).not.toThrow()
    await flush()
    expect(error).toHaveBeenCalled()
  })
})

describe('listener registry', () => {
  it('passes the payload as the second argument, once per registration', async () => {
    const { ipcRenderer } = createIpcRenderer()
    const heard = []
    const fn = (event, payload) => heard.push([event.sender, payload])
    ipcRenderer.on('scan-end', fn)
    ipcRenderer.on('scan-end', fn)
    await flush()
    shell.emitNative('scan-end', { devices: [] })
    expect(heard).toEqual([
      ['velmaren-qt-shell', { devices: [] }],
      ['velmaren-qt-shell', { devices: [] }],
    ])
  })

  it('removes every registration of one function and leaves the others in order', async () => {
    const { ipcRenderer, registry } = createIpcRenderer()
    const heard = []
    const a = () => heard.push('a')
    const b = () => heard.push('b')
    ipcRenderer.on('x', a)
    ipcRenderer.on('x', b)
    ipcRenderer.on('x', a)
    ipcRenderer.removeListener('x', () => {})
    ipcRenderer.removeListener('never', a)
    expect(registry.get('x').length).toBe(3)
    ipcRenderer.removeListener('x', a)
    await flush()
    expect(shell.unlistened).toEqual(['x', 'x'])
    shell.emitNative('x', null)
    expect(heard).toEqual(['b'])
    ipcRenderer.removeAllListeners('x')
    await flush()
    expect(registry.has('x')).toBe(false)
    shell.emitNative('x', null)
    expect(heard).toEqual(['b'])
  })

  it('cancels a subscription that had not completed when it was removed', async () => {
    shell = recordingShell({ deferListen: true })
    window.__velmarenShell = shell
    const { ipcRenderer } = createIpcRenderer()
    const heard = []
    const fn = (_, p) => heard.push(p)
    ipcRenderer.on('confirm-quit-request', fn)
    ipcRenderer.removeListener('confirm-quit-request', fn)
    shell.releaseListens()
    await flush()
    shell.emitNative('confirm-quit-request', 1)
    expect(heard).toEqual([])
    expect(shell.unlistened).toEqual(['confirm-quit-request'])
  })

  it('raises page events synchronously, before the subscription completes, and only here', () => {
    shell = recordingShell({ deferListen: true })
    window.__velmarenShell = shell
    const here = createIpcRenderer()
    const other = createIpcRenderer()
    const heard = []
    here.ipcRenderer.on('menu-navigate', (_, p) => heard.push(['first', p]))
    here.ipcRenderer.on('menu-navigate', (_, p) => heard.push(['second', p]))
    other.ipcRenderer.on('menu-navigate', (_, p) => heard.push(['other window', p]))
    here.triggerCompatEvent('menu-navigate', { path: '/chat' })
    here.triggerCompatEvent('nobody-listens', 1)
    expect(heard).toEqual([
      ['first', { path: '/chat' }],
      ['second', { path: '/chat' }],
    ])
    expect(shell.sends).toEqual([])
  })

  it('hears the native and the page-raised event of one name', async () => {
    const { ipcRenderer, triggerCompatEvent } = createIpcRenderer()
    const heard = []
    ipcRenderer.on('confirm-quit-request', (_, p) => heard.push(p))
    await flush()
    shell.emitNative('confirm-quit-request', 'native')
    triggerCompatEvent('confirm-quit-request', 'page')
    expect(heard).toEqual(['native', 'page'])
  })
})

describe('window globals', () => {
  it('installs the bridge, the page events and the file paths', () => {
    const target = {}
    installBridge(target)
    expect(typeof target.electron.ipcRenderer.invoke).toBe('function')
    expect(target.electron.process.versions.chrome).toBe('system-webview')
    expect(target.electron.process.versions.electron).toBe('velmaren-qt-shell')
    expect(typeof target.__triggerCompatEvent).toBe('function')
    expect(target.api.getPathForFile({ path: '/x' })).toBe('/x')
  })

  const files = [
    { file: { path: '/home/u/a.txt', webkitRelativePath: 'd/a.txt' }, want: '/home/u/a.txt' },
    { file: { path: '', webkitRelativePath: 'd/a.txt' }, want: 'd/a.txt' },
    { file: {}, want: '' },
    { file: null, want: '' },
  ]
  for (const f of files) {
    it(`path of ${JSON.stringify(f.file)}`, () => expect(getPathForFile(f.file)).toBe(f.want))
  }

  it('gives a dropped file the real path the shell reported for the drop', async () => {
    const handlers = []
    shell.onDragDrop = (h) => { handlers.push(h); return () => {} }
    const seen = []
    onFileDragDrop((e) => seen.push(e))
    await flush()
    const drop = { type: 'drop', paths: ['/home/u/Pictures/cat 1.png', '/tmp/notes.md'], position: { x: 40, y: 60 } }
    handlers[0](drop)
    expect(seen).toEqual([drop])
    expect(getPathForFile({ name: 'notes.md' })).toBe('/tmp/notes.md')
    expect(getPathForFile({ name: 'cat 1.png' })).toBe('/home/u/Pictures/cat 1.png')
    expect(getPathForFile({ name: 'other.png' })).toBe('')
    // Two dropped files of one name from two folders: each File gets its own path, and keeps it.
    handlers[0]({ type: 'drop', paths: ['/a/photo.jpg', '/b/photo.jpg'], position: { x: 1, y: 1 } })
    const first = { name: 'photo.jpg' }
    const second = { name: 'photo.jpg' }
    expect([getPathForFile(first), getPathForFile(second), getPathForFile(first)]).toEqual(['/a/photo.jpg', '/b/photo.jpg', '/a/photo.jpg'])
  })

  it('rejects calls when no shell is present', async () => {
    delete window.__velmarenShell
    const { ipcRenderer } = createIpcRenderer()
    await expect(ipcRenderer.invoke('get-current-device')).rejects.toBe('native shell unavailable')
  })
})

describe('local file URLs', () => {
  // Guards names whose characters would otherwise end or change the path.
  const cases = [
    ['/home/u/a.png', '/__local/home/u/a.png'],
    ['/home/u/My Pictures/a b.png', '/__local/home/u/My%20Pictures/a%20b.png'],
    ['/tmp/100%#1?.jpg', '/__local/tmp/100%25%231%3F.jpg'],
    ['/照片/猫.png', '/__local/' + encodeURIComponent('照片') + '/' + encodeURIComponent('猫.png')],
    ['', ''],
    [null, ''],
  ]
  for (const [path, want] of cases) {
    it(JSON.stringify(path), () => {
      expect(localFileUrl(path)).toBe(want)
      if (path) expect(decodeURIComponent(want.slice('/__local'.length))).toBe(path)
    })
  }
})
