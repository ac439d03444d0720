import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { createRouter, createMemoryHistory } from 'vue-router'
import '../src/bridge/install.js'
import { currentLanguage } from '../src/i18n/language.js'
import DevicesView from '../src/views/devices/DevicesView.vue'
import BindByIpDialog from '../src/views/devices/BindByIpDialog.vue'
import DeviceCardManage from '../src/views/devices/DeviceCardManage.vue'
import QRCodeDialog from '../src/components/pairing/QRCodeDialog.vue'
import { easedProgress, createProgressFollower, pairFailureLine, pairFailureToast, waitingLines } from '../src/views/devices/devicesRules.js'
import { pairingAddress } from '../src/components/pairing/pairingAddress.js'
import { SELF, loadedStore } from './devices.support.js'
import { mount, settle, unmountAll } from './mount.js'
import { recordingShell } from './recording.js'

const B = { id: 'dev-b', name: 'Phone B', ip: '192.0.2.2', port: 38888, type: 'smartphone', platform: 'android' }

beforeEach(() => {
  localStorage.clear()
  currentLanguage.value = 'zh-CN'
  for (const level of ['log', 'warn', 'error']) vi.spyOn(console, level).mockImplementation(() => {})
  const shell = recordingShell()
  Object.assign(shell.answers, { 'get-current-device': SELF, 'get-wifi-info': { ssid: '以太网', ip: SELF.ip } })
  window.__velmarenShell = shell
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
  unmountAll()
  document.body.innerHTML = ''
  delete window.__velmarenShell
})

function recordingMessages() {
  const shown = []
  const kinds = ['success', 'error', 'warning', 'info']
  const message = Object.fromEntries(kinds.map((k) => [k, (text, options) => {
    const entry = { kind: k, text, options, closed: false }
    shown.push(entry)
    return { close: () => (entry.closed = true) }
  }]))
  return { shown, message }
}

async function mountView({ store, confirm = async () => {}, query = {} } = {}) {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/devices', component: { render: () => null } }, { path: '/', component: { render: () => null } }] })
  router.push({ path: '/devices', query })
  await router.isReady()
  const { shown, message } = recordingMessages()
  const m = mount(DevicesView, { store, confirm, message }, { plugins: [router] })
  await settle()
  return { ...m, router, shown }
}

describe('rules of the devices view', () => {
  it('maps pairing failures to their messages', () => {
    const cases = [
      ['blacklisted', ['error', '您已被该设备加入黑名单，无法发送绑定申请'], '您已被该设备加入黑名单'],
      ['user_declined', ['warning', '对方拒绝了绑定请求'], '对方拒绝了绑定请求'],
      ['Pair request was rejected', ['warning', '对方拒绝了绑定请求'], '对方拒绝了绑定请求'],
      ['Timeout waiting for user confirmation', ['warning', '对方未响应，请稍后再试'], '对方未响应，请稍后再试'],
      ['Connection refused', ['error', '绑定失败，请确认设备在线后重试'], '绑定失败，请确认设备在线后重试'],
    ]
    for (const [text, toast, line] of cases) {
      expect(pairFailureToast(new Error(text)), text).toEqual(toast)
      expect(pairFailureLine(new Error(text)), text).toBe(line)
    }
  })

  it('the waiting message keeps a name with markup as its text', () => {
    expect(waitingLines('<b>x</b><br>y')).toEqual(['正在向 "<b>x</b><br>y" 发送绑定申请，', '等待对方确认...'])
  })

  it('the shown progress eases forwards, snaps near the target and jumps only to 0', () => {
    expect(easedProgress(0, 50)).toBeCloseTo(6)
    expect(easedProgress(49.6, 50)).toBe(50)
    expect(easedProgress(80, 0)).toBe(0)
    const frames = []
    const seen = []
    const follower = createProgressFollower((v) => seen.push(v), { frame: (fn) => frames.push(fn), cancel: () => {} })
    follower.follow(40)
    for (let i = 0; i < 200 && frames.length; i++) frames.shift()()
    follower.follow(90)
    for (let i = 0; i < 200 && frames.length; i++) frames.shift()()
    follower.follow(0)
    expect(seen.at(-1)).toBe(0)
    const beforeReset = seen.slice(0, -1)
    expect(beforeReset.every((v, i) => i === 0 || v >= beforeReset[i - 1])).toBe(true)
    expect(beforeReset).toContain(40)
    expect(beforeReset.at(-1)).toBe(90)
  })

  it('the pairing address carries the values as they are, 38888 without a port', () => {
    expect(pairingAddress('192.168.1.20', 38888)).toBe('velmaren://bind?ip=192.168.1.20&port=38888')
    expect(pairingAddress('192.0.2.1', undefined)).toBe('velmaren://bind?ip=192.0.2.1&port=38888')
  })
})

describe('bind by IP', () => {
  // Each case: the typed text, the probe's answer, then the error line and whether a device is offered.
  const cases = [
    { note: 'a leading zero', typed: '192.168.010.1', want: '请输入有效的 IPv4 地址' },
    { note: 'a part above 255', typed: '192.168.1.256', want: '请输入有效的 IPv4 地址' },
    { note: 'three parts', typed: '192.168.1', want: '请输入有效的 IPv4 地址' },
    { note: 'a blank inside', typed: '192.168. 1.1', want: '请输入有效的 IPv4 地址' },
    { note: 'nothing answers', typed: '192.0.2.77', probe: { success: false, error: 'Connection refused' }, want: '探测失败 —— 该 IP 上未发现可绑定的设备' },
    { note: 'an already bound device', typed: ' 192.0.2.2 ', probe: { success: true, device: B }, want: '该设备已绑定' },
    { note: 'a new device is offered', typed: '192.0.2.9', probe: { success: true, device: { id: 'n', name: '<i>new</i>', ip: '192.0.2.9' } }, want: null, offered: '192.0.2.9:38888' },
  ]
  for (const c of cases) {
    it(c.note, async () => {
      const { store, ipc } = await loadedStore({ stored: [B], answers: { 'probe-ip': c.probe } })
      mount(BindByIpDialog, { modelValue: true, store })
      await settle()
      const input = document.body.querySelector('.bind-ip__input')
      input.value = c.typed
      input.dispatchEvent(new Event('input'))
      await nextTick()
      document.body.querySelector('.bind-ip__primary').click()
      await settle()
      const error = document.body.querySelector('[data-field="error"]')
      expect(error ? error.textContent : null).toBe(c.want)
      expect(ipc.invoked('probe-ip')).toEqual(c.probe ? [[c.typed.trim(), undefined]] : [])
      const offered = document.body.querySelector('[data-field="found-address"]')
      expect(offered ? offered.textContent : null).toBe(c.offered || null)
      if (c.offered) {
        expect(document.body.querySelector('[data-field="found-name"]').textContent).toBe('<i>new</i>')
        expect(document.body.querySelector('.bind-ip__found i')).toBeNull()
        expect(document.body.querySelector('.bind-ip__primary').textContent.trim()).toBe('发送绑定申请')
      }
    })
  }

  it('a refused request shows the line; changing the text clears it', async () => {
    const { store, ipc } = await loadedStore({ answers: { 'probe-ip': { success: true, device: { id: 'n', name: 'N', ip: '192.0.2.9' } }, 'send-pair-request': { success: false, accepted: false, reason: 'user_declined' } } })
    mount(BindByIpDialog, { modelValue: true, store })
    await settle()
    const input = document.body.querySelector('.bind-ip__input')
    input.value = '192.0.2.9'
    input.dispatchEvent(new Event('input'))
    await nextTick()
    document.body.querySelector('.bind-ip__primary').click()
    await settle()
    document.body.querySelector('.bind-ip__primary').click()
    await settle()
    expect(ipc.invoked('send-pair-request')).toEqual([['192.0.2.9', undefined]])
    expect(document.body.querySelector('[data-field="error"]').textContent).toBe('对方拒绝了绑定请求')
    input.dispatchEvent(new Event('input'))
    await nextTick()
    expect(document.body.querySelector('[data-field="error"]')).toBeNull()
    expect(document.body.querySelector('[data-field="found"]')).toBeNull()
  })
})

describe('devices view', () => {
  it('the bound tab lists the store\'s devices; the empty one offers the discovered tab', async () => {
    const { store } = await loadedStore({ stored: [B] })
    const { host } = await mountView({ store })
    expect([...host.querySelectorAll('[data-panel="bound"] .device-card')].map((c) => c.dataset.deviceId)).toEqual(['dev-b'])
    expect(host.querySelector('[data-field="bound-count"]').textContent).toBe('1 已绑定')
    expect(host.querySelector('[data-field="local-name"]').textContent).toBe(SELF.name)
    const empty = await loadedStore()
    const second = await mountView({ store: empty.store })
    second.host.querySelector('[data-action="find"]').click()
    await settle()
    expect(second.host.querySelector('[data-panel="discovered"]')).not.toBeNull()
  })

  it('scan from the query switches tabs and scans once; a running scan is not started again', async () => {
    const { store, ipc } = await loadedStore()
    const scans = ipc.invoked('start-lan-scan').length
    const { host, router } = await mountView({ store, query: { action: 'scan', t: '1' } })
    expect(host.querySelector('[data-panel="discovered"]')).not.toBeNull()
    expect(ipc.invoked('start-lan-scan').length).toBe(scans + 1)
    store.isScanning.value = true
    await router.push({ path: '/devices', query: { action: 'scan', t: '2' } })
    await settle()
    expect(ipc.invoked('start-lan-scan').length).toBe(scans + 1)
    // A query without t is not applied after the first mount.
    await router.push({ path: '/devices', query: { tab: 'bound' } })
    await settle()
    expect(host.querySelector('[data-panel="discovered"]')).not.toBeNull()
  })

  it('scan results: progress while empty, then cards; a bound device shows the disabled button', async () => {
    const { store, ipc } = await loadedStore({ stored: [B] })
    const { host } = await mountView({ store, query: { tab: 'discovered' } })
    ipc.emit('scan-start')
    await settle()
    expect(host.querySelector('.devices-view__scanning')).not.toBeNull()
    ipc.emit('scan-end', { devices: [{ ...B }, { id: 'dev-n', name: '<b>x</b>', ip: '192.0.2.3', port: 38888, battery: 57 }] })
    await settle()
    const cards = [...host.querySelectorAll('[data-panel="discovered"] .device-card')]
    expect(cards.map((c) => c.querySelector('[data-action]').dataset.action)).toEqual(['bound', 'bind'])
    expect(cards[0].querySelector('[data-action="bound"]').disabled).toBe(true)
    expect(cards[1].querySelector('[data-field="title"]').textContent).toBe('<b>x</b>')
    expect(cards[1].querySelector('b')).toBeNull()
    expect(cards[1].querySelector('[data-field="battery"]').textContent).toBe('57%')
    expect(host.querySelector('[data-field="discovered-count"]').textContent).toBe('2')
  })

  // Each case: the pair reply, then the messages shown after the waiting one.
  const pairings = [
    { note: 'accepted', reply: { success: true, accepted: true, device: { id: 'dev-n', name: '<b>x</b>' } }, want: [['success', '已成功绑定 <b>x</b>']] },
    { note: 'declined', reply: { success: false, accepted: false, reason: 'user_declined' }, want: [['warning', '对方拒绝了绑定请求']] },
    { note: 'timed out', reply: { success: false, accepted: false, reason: 'Timeout waiting for user confirmation' }, want: [['warning', '对方未响应，请稍后再试']] },
  ]
  for (const c of pairings) {
    it(`pairing a discovered device: ${c.note}`, async () => {
      const { store, ipc } = await loadedStore({ answers: { 'send-pair-request': c.reply } })
      const confirm = vi.fn(async () => {})
      const { host, shown } = await mountView({ store, confirm, query: { tab: 'discovered' } })
      ipc.emit('scan-end', { devices: [{ id: 'dev-n', name: '<b>x</b>', ip: '192.0.2.3', port: 38888 }] })
      await settle()
      host.querySelector('[data-action="bind"]').click()
      await settle()
      expect(confirm.mock.calls[0][0]).toBe('向 "<b>x</b>" 发送绑定申请？\n对方同意后将自动完成绑定。')
      expect(shown[0]).toMatchObject({ kind: 'info', text: { title: '正在向 "<b>x</b>" 发送绑定申请，', subTitle: '等待对方确认...' }, closed: true })
      expect(shown[0].options).toMatchObject({ duration: 0, showClose: false })
      expect(shown.slice(1).map((s) => [s.kind, s.text])).toEqual(c.want)
    })
  }

  it('unbinding from a card asks first; the details button opens the window with the theme', async () => {
    const { store } = await loadedStore({ stored: [B] })
    const confirm = vi.fn(async () => false)
    const { host } = await mountView({ store, confirm })
    host.querySelector('[data-action="details"]').click()
    await settle()
    const opened = window.__velmarenShell.invokes.filter((i) => i.channel === 'open-device-details')
    expect(opened).toHaveLength(1)
    expect(opened[0].args[0].device).toMatchObject({ id: 'dev-b', ip: B.ip })
    expect(typeof opened[0].args[0].device.lastSeen).toBe('number')
    host.querySelector('[data-action="unbind"]').click()
    await settle()
    expect(confirm.mock.calls[0][1]).toBe('确认解绑')
    expect(store.boundDevices.value).toEqual([])
  })
})

describe('pairing QR dialog', () => {
  // Each case: the native answers, then the rows and whether a code is drawn.
  const cases = [
    { note: 'an address and a port', device: { ip: '192.0.2.1', port: 40000 }, wifi: { ssid: '以太网' }, want: ['以太网', '192.0.2.1 : 40000'], drawn: 'velmaren://bind?ip=192.0.2.1&port=40000' },
    { note: 'no port: 38888', device: { ip: '192.0.2.1' }, wifi: { ssid: 'Home' }, want: ['Home', '192.0.2.1 : 38888'], drawn: 'velmaren://bind?ip=192.0.2.1&port=38888' },
    { note: '0.0.0.0 shows the notice', device: { ip: '0.0.0.0' }, wifi: { ssid: '' }, want: ['未连接WiFi', '0.0.0.0 : 38888'], drawn: null },
    { note: 'failed calls', device: new Error('x'), wifi: new Error('x'), want: ['网络信息不可用', '0.0.0.0 : 38888'], drawn: null },
  ]
  for (const c of cases) {
    it(c.note, async () => {
      Object.assign(window.__velmarenShell.answers, { 'get-current-device': c.device, 'get-wifi-info': c.wifi })
      const drawn = []
      const qrFactory = (options) => ({ append: (el) => { drawn.push(options.data); el.appendChild(document.createElement('svg')) } })
      const { store } = await loadedStore({ initialise: false })
      mount(QRCodeDialog, { modelValue: true, boundDevices: store.boundDevices, qrFactory })
      await settle(5)
      const dialog = document.body.querySelector('.qr-dialog')
      expect([dialog.querySelector('[data-field="network"]').textContent, dialog.querySelector('[data-field="address"]').textContent]).toEqual(c.want)
      expect(!!dialog.querySelector('.qr-dialog__offline')).toBe(c.drawn === null)
      if (c.drawn) expect(drawn.at(-1)).toBe(c.drawn)
    })
  }

  it('closes when a device is bound meanwhile, not when one goes', async () => {
    const { store } = await loadedStore({ stored: [B], initialise: false })
    await store.initialise()
    const update = vi.fn()
    mount(QRCodeDialog, { modelValue: true, boundDevices: store.boundDevices, qrFactory: () => ({ append() {} }), 'onUpdate:modelValue': update })
    await settle()
    await store.unbindDevice('dev-b')
    await settle()
    expect(update).not.toHaveBeenCalled()
    store.addDevice({ id: 'x', name: 'X', ip: '192.0.2.50' })
    await settle()
    expect(update).toHaveBeenCalledWith(false)
  })
})

describe('device card', () => {
  const cases = [
    { status: 'online', text: '在线' },
    { status: 'offline', text: '离线' },
    { status: 'syncing', text: '同步中' },
    { status: undefined, text: '同步中' },
  ]
  for (const c of cases) {
    it(`status ${c.status}`, async () => {
      const { host } = mount(DeviceCardManage, { device: { id: 'a', name: 'A', remark: 'Mine', ip: '192.0.2.5', status: c.status }, isBound: true })
      await settle()
      expect(host.querySelector('.device-card__status').textContent).toBe(c.text)
      expect(host.querySelector('[data-field="title"]').textContent).toBe('Mine')
      expect(host.querySelector('[data-field="name"]').textContent).toBe('A')
      expect(host.querySelector('[data-field="address"]').textContent).toBe('192.0.2.5:38888')
    })
  }

  // The silhouette by type is a drawn outline of that size, not an empty box.
  const silhouettes = [
    ['smartphone', '18', '36'],
    ['tablet_mac', '30', '36'],
    ['laptop_mac', '38', '26'],
    ['laptop_windows', '38', '26'],
    ['desktop', '38', '30'],
  ]
  for (const [type, width, height] of silhouettes) {
    it(`silhouette of a ${type}`, async () => {
      const { host } = mount(DeviceCardManage, { device: { id: 'a', name: 'A', ip: '192.0.2.5', type }, isBound: true })
      await settle()
      const svg = host.querySelector('svg.device-card__silhouette')
      expect([svg.getAttribute('width'), svg.getAttribute('height')]).toEqual([width, height])
      expect(svg.querySelectorAll('path').length).toBeGreaterThan(1)
    })
  }
})
