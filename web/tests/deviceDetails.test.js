import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import '../src/bridge/install.js'
import { currentLanguage } from '../src/i18n/language.js'
import DeviceDetailsWindowView from '../src/pages/deviceDetails/DeviceDetailsWindowView.vue'
import { arrivedDevice, formatDetailsDate, ipRefusal, windowTitle } from '../src/pages/deviceDetails/detailsRules.js'
import { mount, settle, unmountAll } from './mount.js'
import { recordingShell } from './recording.js'

const B = { id: 'dev-b', name: '<b>x</b>', ip: '192.0.2.2', port: 38888, type: 'computer', platform: 'linux', status: 'offline', lastSeen: 1700000000000 }

let shell
beforeEach(() => {
  localStorage.clear()
  currentLanguage.value = 'zh-CN'
  for (const level of ['log', 'warn', 'error']) vi.spyOn(console, level).mockImplementation(() => {})
  shell = recordingShell()
  window.__velmarenShell = shell
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
  unmountAll()
  document.body.innerHTML = ''
  document.documentElement.className = ''
  delete window.__velmarenShell
})

const post = (data) => window.dispatchEvent(new MessageEvent('message', { data }))

async function opened(device = B, { theme = 'dark', confirm } = {}) {
  const shown = []
  const message = { success: (text) => shown.push(['success', text]), error: (text) => shown.push(['error', text]) }
  const m = mount(DeviceDetailsWindowView, { message, confirm: confirm || (async () => true) })
  await settle()
  post({ type: 'init-device-details', device, theme })
  await settle()
  return { ...m, shown, field: (name) => m.host.querySelector(`[data-field="${name}"]`) }
}

async function edit(host, which, text, key = 'Enter') {
  host.querySelector(`[data-action="edit-${which}"]`).click()
  await settle()
  const input = host.querySelector(`[data-field="${which}-input"]`)
  input.value = text
  input.dispatchEvent(new Event('input'))
  await nextTick()
  input.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }))
  await settle()
}

const metaCalls = () => shell.invokes.filter((i) => i.channel === 'device-meta:update').map((i) => i.args[0])

describe('device details window', () => {
  it('waits for its message, then shows the device as text with its title and theme', async () => {
    const m = mount(DeviceDetailsWindowView, {})
    await settle()
    expect(m.host.textContent).toContain('加载中…')
    post({ type: 'other', device: B })
    post({ device: B })
    await settle()
    expect(m.host.textContent).toContain('加载中…')
    m.unmount()
    const { host, field } = await opened()
    expect(field('title').textContent).toBe('<b>x</b>')
    expect(host.querySelector('b')).toBeNull()
    expect(field('ip').textContent.trim()).toBe('192.0.2.2')
    expect(field('boundAt').textContent.trim()).toBe('未记录')
    expect(field('remark').textContent.trim()).toBe('未设置')
    expect(document.title).toBe('<b>x</b> - 设备详情')
    expect(document.documentElement.classList.contains('dark')).toBe(true)
    // Offline: no way to the dashboard.
    expect(host.querySelector('[data-action="dashboard"]')).toBeNull()
  })

  // Each case: the remark typed, then the calls sent and the shown remark.
  const remarks = [
    { note: 'a new remark is saved', typed: ' Mine ', sent: [{ deviceId: 'dev-b', remark: 'Mine', ip: B.ip, port: 38888 }], shown: 'Mine', title: 'Mine' },
    { note: 'blanks are saved as no remark', start: 'Old', typed: '   ', sent: [{ deviceId: 'dev-b', remark: '', ip: B.ip, port: 38888 }], shown: '未设置', title: '<b>x</b>' },
    { note: 'the unchanged remark sends nothing', start: 'Same', typed: 'Same', sent: [], shown: 'Same', title: 'Same' },
  ]
  for (const c of remarks) {
    it(c.note, async () => {
      const { host, field } = await opened(c.start ? { ...B, remark: c.start } : B)
      await edit(host, 'remark', c.typed)
      expect(metaCalls()).toEqual(c.sent)
      expect(field('remark').textContent.trim()).toBe(c.shown)
      expect(field('title').textContent).toBe(c.title)
    })
  }

  // Each case: the address typed, then the message, the calls and the shown address.
  const addresses = [
    { typed: '192.0.2.300', message: [['success', 'IP 地址已保存']], sent: 1, shown: '192.0.2.300' },
    { typed: '1.2.3', message: [['error', 'IP 地址格式不正确']], sent: 0, shown: B.ip },
    { typed: 'a.b.c.d', message: [['error', 'IP 地址格式不正确']], sent: 0, shown: B.ip },
    { typed: ' ', message: [['error', 'IP 地址不能为空']], sent: 0, shown: B.ip },
    { typed: B.ip, message: [], sent: 0, shown: B.ip },
  ]
  for (const c of addresses) {
    it(`address "${c.typed}"`, async () => {
      const { host, shown, field } = await opened()
      await edit(host, 'ip', c.typed)
      expect(shown).toEqual(c.message)
      expect(metaCalls()).toHaveLength(c.sent)
      expect(field('ip').textContent.trim()).toBe(c.shown)
    })
  }

  it('Escape cancels; a blur cancels 150 ms later unless the confirm button saved first', async () => {
    const { host, field } = await opened()
    await edit(host, 'remark', 'Never', 'Escape')
    expect(field('remark').textContent.trim()).toBe('未设置')
    vi.useFakeTimers()
    host.querySelector('[data-action="edit-remark"]').click()
    await vi.advanceTimersByTimeAsync(60)
    const input = host.querySelector('[data-field="remark-input"]')
    input.value = 'Kept'
    input.dispatchEvent(new Event('input'))
    input.dispatchEvent(new Event('blur'))
    await vi.advanceTimersByTimeAsync(100)
    host.querySelector('[data-action="remark-confirm"]').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }))
    await vi.advanceTimersByTimeAsync(200)
    expect(metaCalls().map((m) => m.remark)).toEqual(['Kept'])
  })

  it('follows events and messages for its own device only', async () => {
    const { host, field } = await opened()
    shell.emitNative('heartbeat-status-update', [{ deviceId: 'other', online: true }])
    await settle()
    expect(field('status').dataset.status).toBe('offline')
    shell.emitNative('heartbeat-status-update', [{ deviceId: 'dev-b', online: false }])
    await settle()
    expect(field('lastSeen').textContent.trim()).toBe(formatDetailsDate(B.lastSeen, 'zh-CN'))
    shell.emitNative('heartbeat-status-update', [{ deviceId: 'dev-b', online: true }])
    shell.emitNative('device-name-update', { deviceId: 'dev-b', name: 'Renamed' })
    shell.emitNative('device-ip-update', { deviceId: 'other', ip: '192.0.2.99' })
    await settle()
    expect(field('status').dataset.status).toBe('online')
    expect(field('title').textContent).toBe('Renamed')
    expect(field('ip').textContent.trim()).toBe(B.ip)
    host.querySelector('[data-action="dashboard"]').click()
    expect(shell.sends.filter((s) => s.channel === 'navigate-to-dashboard').map((s) => s.args)).toEqual([[{ deviceId: 'dev-b' }]])
    post({ type: 'device-meta-updated', deviceId: 'dev-b', remark: 'Far', ip: '', port: 0 })
    await settle()
    expect(field('remark').textContent.trim()).toBe('Far')
    expect(field('ip').textContent.trim()).toBe(B.ip)
  })

  it('unbinding asks, then asks the native side; cancelling does nothing', async () => {
    const answers = [async () => false, () => Promise.reject('cancel')]
    for (const answer of answers) {
      const confirm = vi.fn(answer)
      const { host, unmount } = await opened(B, { confirm })
      host.querySelector('[data-action="unbind"]').click()
      await settle()
      expect(confirm.mock.calls[0][2]).toMatchObject({ danger: true, checkboxDefaultChecked: true, closeOnClickModal: false })
      unmount()
    }
    expect(shell.invokes.filter((i) => i.channel === 'device-unbind').map((i) => i.args[0])).toEqual([{ deviceId: 'dev-b', clearData: false }])
  })

  it('small rules', () => {
    expect(arrivedDevice({ id: 'a' }).lastSeen instanceof Date).toBe(true)
    expect('boundAt' in arrivedDevice({ id: 'a', boundAt: 'nonsense' })).toBe(false)
    expect(windowTitle(null)).toBe('设备详情 - 设备详情')
    expect([ipRefusal(''), ipRefusal('1.2.3.4'), ipRefusal('1.2.3.4.5')]).toEqual(['IP 地址不能为空', null, 'IP 地址格式不正确'])
  })
})
