import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { watch } from 'vue'
import { currentLanguage } from '../src/i18n/language.js'
import { BOUND_CACHE_KEY, databaseRecord, isDottedIPv4, looksLikeIPv4, platformLabel } from '../src/stores/devices/deviceEntries.js'
import { createDeviceUnbind } from '../src/stores/devices/deviceUnbind.js'
import { openDeviceDetails } from '../src/stores/devices/openDeviceDetails.js'
import { SELF, eventIpc, loadedStore } from './devices.support.js'
import { flush, recordingIpc } from './recording.js'

const B = { id: 'dev-b', name: 'Phone B', ip: '192.0.2.2', port: 38888, type: 'smartphone', platform: 'android', lastSeen: 1000, boundAt: 500 }
const C = { id: 'dev-c', name: 'Tablet C', ip: '192.0.2.3', port: 38888, type: 'tablet', platform: 'ios', lastSeen: 2000 }

beforeEach(() => {
  localStorage.clear()
  currentLanguage.value = 'zh-CN'
  for (const level of ['log', 'warn', 'error']) vi.spyOn(console, level).mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const statuses = (store) => store.boundDevices.value.map((d) => `${d.id}:${d.status}`)

describe('loading', () => {
  it('leaves out this computer, starts offline, pushes, runs the heartbeat and a scan', async () => {
    const own = { id: 'old-self', name: 'me', ip: SELF.ip }
    const { ipc, store } = await loadedStore({ stored: [B, own, C], answers: { 'check-device-heartbeat': (ip) => ip === B.ip } })
    await flush()
    expect(store.boundDevices.value.map((d) => d.id)).toEqual(['dev-b', 'dev-c'])
    expect(statuses(store)).toEqual(['dev-b:online', 'dev-c:offline'])
    expect(ipc.invoked('check-device-heartbeat')).toEqual([[B.ip, 38888], [C.ip, 38888]])
    expect(ipc.invoked('update-bound-devices')[0][0].map((d) => d.status)).toEqual(['offline', 'offline'])
    expect(ipc.invoked('start-lan-scan')).toHaveLength(1)
    // Dates: milliseconds from the database become dates; boundAt falls back to lastSeen.
    const [b, c] = store.boundDevices.value
    expect([b.boundAt.getTime(), b.lastSeen.getTime() > 1000, c.boundAt.getTime()]).toEqual([500, true, 2000])
  })

  it('migrates the legacy list once and starts from the page cache when loading fails', async () => {
    localStorage.setItem('bound-devices', JSON.stringify([B]))
    localStorage.setItem(BOUND_CACHE_KEY, JSON.stringify([{ ...C, status: 'offline', lastSeen: '2026-01-02T03:04:05.000Z' }]))
    localStorage.setItem('cached-discovered-devices', '[]')
    const { ipc, store } = await loadedStore({ answers: { 'db:kv:get': null, 'db:devices:getAll': new Error('disk gone') } })
    expect(ipc.invoked('db:devices:upsertBatch')[0]).toEqual([[B]])
    expect(ipc.invoked('db:kv:set')).toEqual([['devices-migrated', '1']])
    expect(localStorage.getItem('bound-devices')).toBeNull()
    expect(localStorage.getItem('cached-discovered-devices')).toBeNull()
    expect(store.boundDevices.value.map((d) => d.id)).toEqual(['dev-c'])
    expect(store.boundDevices.value[0].lastSeen.toISOString()).toBe('2026-01-02T03:04:05.000Z')
  })

  it('an unreadable cache gives an empty list; every change is written back with ISO dates', async () => {
    localStorage.setItem(BOUND_CACHE_KEY, '{not json')
    const { store } = await loadedStore({ stored: [] })
    expect(store.boundDevices.value).toEqual([])
    store.addDevice({ id: 'x', name: 'X', ip: '192.0.2.8', port: 1 })
    store.boundDevices.value[0].name = 'Renamed'
    const cached = JSON.parse(localStorage.getItem(BOUND_CACHE_KEY))
    expect(cached[0].name).toBe('Renamed')
    expect(typeof cached[0].lastSeen).toBe('string')
  })

  it('saves dates to the database as milliseconds, which is what the database reads', () => {
    const record = databaseRecord({ id: 'a', lastSeen: new Date(1234), boundAt: new Date(99), isBound: true })
    expect(record).toEqual({ id: 'a', lastSeen: 1234, boundAt: 99 })
  })
})

describe('heartbeat and status updates', () => {
  // Each case: the heartbeat elements, then the statuses, the ids, and whether a change was pushed.
  const cases = [
    { note: 'online by id', beat: [{ deviceId: 'dev-b', ip: B.ip, online: true }], want: ['dev-b:online', 'dev-c:offline'], pushed: 1 },
    { note: 'same status changes nothing', beat: [{ deviceId: 'dev-b', ip: B.ip, online: false }], want: ['dev-b:offline', 'dev-c:offline'], pushed: 0 },
    { note: 'an unknown id at a bound ip takes that device over', beat: [{ deviceId: 'new-b', ip: B.ip, online: true }], want: ['new-b:online', 'dev-c:offline'], pushed: 1 },
    { note: 'a different ip changes nothing', beat: [{ deviceId: 'dev-b', ip: '192.0.2.99', online: true }], want: ['dev-b:offline', 'dev-c:offline'], pushed: 0 },
    { note: 'no entry and no ip: nothing', beat: [{ deviceId: 'ghost', online: true }], want: ['dev-b:offline', 'dev-c:offline'], pushed: 0 },
    { note: 'several at once', beat: [{ deviceId: 'dev-b', ip: B.ip, online: true }, { deviceId: 'dev-c', online: true }], want: ['dev-b:online', 'dev-c:online'], pushed: 2 },
  ]
  for (const c of cases) {
    it(c.note, async () => {
      const { ipc, store } = await loadedStore({ stored: [B, C] })
      await flush()
      const before = ipc.invoked('update-bound-devices').length
      ipc.emit('heartbeat-status-update', c.beat)
      await flush()
      expect(statuses(store)).toEqual(c.want)
      expect(ipc.invoked('update-bound-devices').length - before).toBe(c.pushed)
      expect(ipc.sent('chat-popup-status-update')).toHaveLength(c.pushed)
    })
  }
})

describe('address and name updates', () => {
  // Each case: the stored setting, the payload, the address and port afterwards.
  const cases = [
    { note: 'taken', setting: null, payload: { deviceId: 'dev-b', ip: '192.0.2.50', port: 40000 }, want: ['192.0.2.50', 40000] },
    { note: 'the setting "false" keeps the address', setting: 'false', payload: { deviceId: 'dev-b', ip: '192.0.2.50', port: 40000 }, want: [B.ip, 38888] },
    { note: 'an unreadable setting allows it', setting: new Error('locked'), payload: { deviceId: 'dev-b', ip: '192.0.2.51' }, want: ['192.0.2.51', 38888] },
    { note: 'a zero port is not taken', setting: 'true', payload: { deviceId: 'dev-b', ip: '192.0.2.52', port: 0 }, want: ['192.0.2.52', 38888] },
    { note: 'an unknown device changes nothing', setting: null, payload: { deviceId: 'ghost', ip: '192.0.2.53' }, want: [B.ip, 38888] },
  ]
  for (const c of cases) {
    it(c.note, async () => {
      const { ipc, store } = await loadedStore({
        stored: [B],
        answers: { 'db:kv:get': (key) => (key === 'devices-migrated' ? '1' : c.setting) },
      })
      const saves = ipc.invoked('db:devices:upsertBatch').length
      ipc.emit('device-ip-update', c.payload)
      await flush()
      const b = store.boundDevices.value[0]
      expect([b.ip, b.port]).toEqual(c.want)
      // The native side has stored the new address already.
      expect(ipc.invoked('db:devices:upsertBatch').length).toBe(saves)
    })
  }

  it('names: another name is taken, an empty or unknown one is not; meta updates copy the list', async () => {
    const { ipc, store } = await loadedStore({ stored: [B] })
    ipc.emit('device-name-update', { deviceId: 'dev-b', name: 'New B' })
    ipc.emit('device-name-update', { deviceId: 'dev-b', name: '' })
    ipc.emit('device-name-update', { deviceId: 'ghost', name: 'X' })
    await flush()
    expect(store.boundDevices.value[0].name).toBe('New B')
    const before = store.boundDevices.value
    store.updateDeviceMeta('dev-b', { remark: 'Mine', name: '  Trimmed ', ip: ' 192.0.2.77 ' })
    expect(store.boundDevices.value).not.toBe(before)
    expect(store.boundDevices.value[0]).toMatchObject({ remark: 'Mine', name: 'Trimmed', ip: '192.0.2.77' })
    ipc.emit('device-meta-updated', { deviceId: 'dev-b', remark: '', ip: '', port: 0 })
    await flush()
    expect('remark' in store.boundDevices.value[0]).toBe(false)
    expect(store.boundDevices.value[0].ip).toBe('192.0.2.77')
    expect(store.getDisplayNameById('dev-b')).toBe('Trimmed')
    expect(store.getDisplayNameById('ghost', 'fallback')).toBe('fallback')
  })
})

describe('scans', () => {
  const found = [
    { id: 'd1', name: 'One', ip: '192.0.2.11' },
    { id: SELF.id, name: 'me by id', ip: '192.0.2.200' },
    { id: 'd2', name: 'me by ip', ip: SELF.ip },
    { id: 'dev-b', name: 'Phone B', ip: B.ip },
  ]
  // Each case: events in order, then progress, scanning, discovered ids.
  const cases = [
    { note: 'start', events: [['scan-start']], want: [0, true, []] },
    { note: 'progress is floored and never 100 before the end', events: [['scan-start'], ['scan-progress', { probed: 253, total: 254 }]], want: [99, true, []] },
    { note: 'progress with total 0 changes nothing', events: [['scan-start'], ['scan-progress', { probed: 5, total: 0 }]], want: [0, true, []] },
    { note: 'the end lists the others, not this computer', events: [['scan-start'], ['scan-end', { devices: found }]], want: [100, false, ['d1', 'dev-b']] },
    { note: 'a failed scan empties the list', events: [['scan-end', { devices: found }], ['scan-end', { devices: [] }]], want: [100, false, []] },
    { note: 'an end without devices keeps the list', events: [['scan-end', { devices: found }], ['scan-end', {}]], want: [100, false, ['d1', 'dev-b']] },
  ]
  for (const c of cases) {
    it(c.note, async () => {
      const { ipc, store } = await loadedStore({ stored: [B] })
      await flush()
      for (const [name, payload] of c.events) {
        ipc.emit(name, payload)
        await flush()
      }
      expect([store.scanProgress.value, store.isScanning.value, store.discoveredDevices.value.map((d) => d.id)]).toEqual(c.want)
      expect(store.discoveredDevices.value.every((d) => d.status === 'online' && d.lastSeen instanceof Date)).toBe(true)
    })
  }

  it('all devices: bound first, then discovered ones that are not bound; online ones are bound', async () => {
    const { ipc, store } = await loadedStore({ stored: [B, C], answers: { 'check-device-heartbeat': (ip) => ip === C.ip } })
    await flush()
    ipc.emit('scan-end', { devices: found })
    await flush()
    expect(store.allDevices.value.map((d) => `${d.id}:${d.isBound}`)).toEqual(['dev-b:true', 'dev-c:true', 'd1:false'])
    expect(store.onlineDevices.value.map((d) => d.id)).toEqual(['dev-c'])
    store.stopDiscovery()
    expect(store.isScanning.value).toBe(false)
  })

  it('probing: a found device is merged, a failure hands its text to the firewall help', async () => {
    const firewall = vi.fn(async () => true)
    const replies = {
      '192.0.2.11': { success: true, device: { id: 'd1', name: 'One', ip: '192.0.2.11', port: 38888 } },
      '192.0.2.12': { success: false, error: 'Connection refused (os error 111)' },
      '192.0.2.13': new Error('ipc task join error: boom'),
      '192.0.2.14': { success: true },
    }
    const { ipc, store } = await loadedStore({ firewall, answers: { 'probe-ip': (ip) => replies[ip] } })
    expect(await store.probeByIP(' 192.0.2.11 ')).toMatchObject({ id: 'd1', status: 'online' })
    expect(ipc.invoked('probe-ip')[0]).toEqual(['192.0.2.11', undefined])
    expect(store.discoveredDevices.value.map((d) => d.id)).toEqual(['d1'])
    expect(await store.probeByIP('192.0.2.12')).toBeNull()
    expect(await store.probeByIP('192.0.2.13')).toBeNull()
    expect(await store.probeByIP('192.0.2.14')).toBeNull()
    expect(firewall.mock.calls).toEqual([
      ['Connection refused (os error 111)', '探测设备 IP'],
      ['ipc task join error: boom', '探测设备 IP'],
    ])
  })
  it('a probe replaces a listed row or adds one, each time as a new list that watchers see', async () => {
    const replies = {
      '192.0.2.11': { success: true, device: { id: 'd1', name: 'One again', ip: '192.0.2.11', port: 38889 } },
      '192.0.2.14': { success: true, device: { id: 'd4', name: 'Four', ip: '192.0.2.14', port: 38888 } },
    }
    const { ipc, store } = await loadedStore({ answers: { 'probe-ip': (ip) => replies[ip] } })
    await flush()
    ipc.emit('scan-end', { devices: [{ id: 'd1', name: 'One', ip: '192.0.2.11', port: 38888 }, { id: 'd2', name: 'Two', ip: '192.0.2.12', port: 38888 }] })
    await flush()
    const seen = []
    watch(store.discoveredDevices, (list) => seen.push(list.map((d) => `${d.id}:${d.name}:${d.port}`)), { flush: 'sync' })
    await store.probeByIP('192.0.2.11')
    await store.probeByIP('192.0.2.14')
    expect(seen).toEqual([
      ['d1:One again:38889', 'd2:Two:38888'],
      ['d1:One again:38889', 'd2:Two:38888', 'd4:Four:38888'],
    ])
  })
})

describe('active pairing', () => {
  const D = { id: 'dev-d', name: 'Desk D', ip: '192.0.2.4', port: 38888, type: 'computer', platform: 'linux' }
  // Each case: the pair reply, then the rejection message (or none), the firewall calls, the bound ids.
  const cases = [
    { note: 'accepted: appended, saved, listed, pushed', reply: { success: true, accepted: true, device: { ...D, name: 'Peer name' } }, want: null, firewall: [], bound: ['dev-b', 'dev-d'], name: 'Peer name' },
    { note: 'declined by the user', reply: { success: false, accepted: false, reason: 'user_declined' }, want: 'user_declined', firewall: [['user_declined', '绑定设备', true]], bound: ['dev-b'] },
    { note: 'a reply without reason', reply: { success: false, accepted: false }, want: 'Pair request was rejected', firewall: [['Pair request was rejected', '绑定设备', true]], bound: ['dev-b'] },
    { note: 'a failed request', reply: new Error('Connection refused'), want: 'Connection refused', firewall: [['Connection refused', '绑定设备', true]], bound: ['dev-b'] },
    { note: 'the same device again updates it', device: { ...B, ip: '192.0.2.40' }, reply: { success: true, accepted: true, device: { id: 'dev-b', name: 'B again' } }, want: null, firewall: [], bound: ['dev-b'], name: 'B again' },
  ]
  for (const c of cases) {
    it(c.note, async () => {
      const firewall = vi.fn(async () => true)
      const { ipc, store } = await loadedStore({ stored: [B], firewall, answers: { 'send-pair-request': c.reply } })
      const target = c.device || D
      const outcome = await store.bindDevice(target).then(() => null, (error) => error.message)
      expect(outcome).toBe(c.want)
      expect(firewall.mock.calls).toEqual(c.firewall)
      expect(store.boundDevices.value.map((d) => d.id)).toEqual(c.bound)
      expect(ipc.invoked('send-pair-request').at(-1)).toEqual([target.ip, target.port])
      if (c.name) {
        const entry = store.boundDevices.value.find((d) => d.id === target.id)
        expect(entry).toMatchObject({ name: c.name, status: 'online', ip: target.ip })
      }
    })
  }

  it('a device at this computer\'s own ip is refused before any request', async () => {
    const { ipc, store } = await loadedStore()
    await expect(store.bindDevice({ id: 'x', ip: SELF.ip })).rejects.toThrow('Cannot bind to self')
    expect(ipc.invoked('send-pair-request')).toEqual([])
  })

  // The passive conflict's counterpart: a new id at a bound device's ip asks before unbinding.
  const conflicts = [
    { note: 'confirmed: the old one goes, with its data when ticked', answer: async () => true, bound: ['dev-new'], cleared: ['dev-b'] },
    { note: 'declined: the new one is not listed', answer: async () => Promise.reject('cancel'), bound: ['dev-b'], cleared: [] },
  ]
  for (const c of conflicts) {
    it(`IP conflict ${c.note}`, async () => {
      const cleared = []
      const confirm = vi.fn(c.answer)
      const { ipc, store } = await loadedStore({
        stored: [B],
        confirm,
        clearHistory: async (id) => cleared.push(id),
        answers: { 'send-pair-request': { success: true, accepted: true, device: { id: 'dev-new', name: 'New' } } },
      })
      await store.bindDevice({ id: 'dev-new', name: 'New', ip: B.ip, port: 38888 })
      expect(confirm.mock.calls[0][0]).toContain('「Phone B」')
      expect(confirm.mock.calls[0][2]).toMatchObject({ danger: true, checkboxDefaultChecked: false, returnChecked: true })
      expect(store.boundDevices.value.map((d) => d.id)).toEqual(c.bound)
      expect(cleared).toEqual(c.cleared)
      expect(ipc.invoked('delete-device-files')).toEqual(c.cleared.map((id) => [id]))
    })
  }
})

describe('passive pairing and unbinding', () => {
  it('device-bound-passive adds when autoAdd; device-unbound-event unbinds and clears when asked', async () => {
    const cleared = []
    const { ipc, store } = await loadedStore({ stored: [B], clearHistory: async (id) => cleared.push(id) })
    ipc.emit('device-bound-passive', { device: { id: 'dev-e', name: 'E', ip: '192.0.2.5' }, autoAdd: false })
    ipc.emit('device-bound-passive', { device: { id: 'dev-f', name: 'F', ip: '192.0.2.6', port: 38888 }, autoAdd: true })
    await flush()
    expect(statuses(store)).toEqual(['dev-b:offline', 'dev-f:online'])
    expect(ipc.invoked('notify-device-list-changed').length).toBeGreaterThan(0)
    ipc.emit('device-unbound-event', { deviceId: 'dev-f', clearData: false })
    ipc.emit('device-unbound-event', { deviceId: 'dev-b', clearData: true })
    await flush()
    await flush()
    expect(store.boundDevices.value).toEqual([])
    expect(ipc.invoked('db:devices:delete')).toEqual([['dev-f'], ['dev-b']])
    expect(cleared).toEqual(['dev-b'])
    expect(ipc.invoked('delete-device-files')).toEqual([['dev-b']])
    expect(ipc.invoked('update-bound-devices').at(-1)).toEqual([[]])
  })

  // Each case: the confirmation's answer, then the result, the bound ids, the message.
  const cases = [
    { note: 'ticked', answer: async () => true, result: true, bound: [], message: ['success', '已解绑 Phone B，并清空相关数据'], cleared: ['dev-b'] },
    { note: 'unticked', answer: async () => false, result: true, bound: [], message: ['success', '已解绑 Phone B'], cleared: [] },
    { note: 'cancelled', answer: () => Promise.reject('cancel'), result: false, bound: ['dev-b'], message: null, cleared: [] },
  ]
  for (const c of cases) {
    it(`confirmed unbinding: ${c.note}`, async () => {
      const cleared = []
      const { store } = await loadedStore({ stored: [B], clearHistory: async (id) => cleared.push(id) })
      const shown = []
      const message = { success: (text) => shown.push(['success', text]), error: (text) => shown.push(['error', text]) }
      const confirm = vi.fn(c.answer)
      const { confirmAndUnbindDevice } = createDeviceUnbind({ store, confirm, message })
      expect(await confirmAndUnbindDevice('dev-b')).toBe(c.result)
      expect(confirm.mock.calls[0][2]).toMatchObject({ danger: true, closeOnClickModal: false, checkboxDefaultChecked: true })
      expect(store.boundDevices.value.map((d) => d.id)).toEqual(c.bound)
      expect(shown).toEqual(c.message ? [c.message] : [])
      expect(cleared).toEqual(c.cleared)
    })
  }

  // A peer refused a send because it dropped us: the same unbinding, offered from its answer.
  const dropped = [
    { note: 'ticked', answer: async () => true, result: true, bound: [], message: ['success', '已解绑 Phone B，并清空相关数据'], cleared: ['dev-b'] },
    { note: 'unticked', answer: async () => false, result: true, bound: [], message: ['success', '已解绑 Phone B'], cleared: [] },
    { note: 'cancelled', answer: () => Promise.reject('cancel'), result: false, bound: ['dev-b'], message: null, cleared: [] },
    { note: 'closed', answer: () => Promise.reject('close'), result: false, bound: ['dev-b'], message: null, cleared: [] },
  ]
  for (const c of dropped) {
    it(`unbound by the peer: ${c.note}`, async () => {
      const cleared = []
      const { ipc, store } = await loadedStore({ stored: [B, C], clearHistory: async (id) => cleared.push(id) })
      const shown = []
      const message = { success: (text) => shown.push(['success', text]), error: (text) => shown.push(['error', text]) }
      const confirm = vi.fn(c.answer)
      const { handleUnboundError } = createDeviceUnbind({ store, confirm, message })
      expect(await handleUnboundError(B)).toBe(c.result)
      const [text, title, options] = confirm.mock.calls[0]
      expect([text, title]).toEqual(['"Phone B" 已将您的设备移出其绑定列表，发送失败。\n是否同时解绑该设备？', '已被解除绑定'])
      expect(options).toMatchObject({ confirmButtonText: '解绑', danger: true, closeOnClickModal: false, checkboxDefaultChecked: true, returnChecked: true })
      expect(store.boundDevices.value.map((d) => d.id)).toEqual([...c.bound, 'dev-c'])
      expect(shown).toEqual(c.message ? [c.message] : [])
      expect(cleared).toEqual(c.cleared)
      expect(ipc.invoked('delete-device-files')).toEqual(c.cleared.map((id) => [id]))
    })
  }

  it('an id that is not bound resolves false without asking', async () => {
    const { store } = await loadedStore({ stored: [B] })
    const confirm = vi.fn()
    expect(await createDeviceUnbind({ store, confirm }).confirmAndUnbindDevice('ghost')).toBe(false)
    expect(confirm).not.toHaveBeenCalled()
  })

  it('the details window gets the dates as milliseconds', async () => {
    const ipc = recordingIpc()
    await openDeviceDetails({ ...B, lastSeen: new Date(5), boundAt: new Date(6), isBound: true }, 'dark', ipc)
    expect(ipc.calls[0]).toEqual({ kind: 'invoke', channel: 'open-device-details', args: [{ theme: 'dark', device: { ...B, lastSeen: 5, boundAt: 6 } }] })
  })
})

describe('small rules', () => {
  it('platform labels and the two address checks', () => {
    const labels = [['HarmonyOS 4', 'HarmonyOS'], ['hongmeng', 'HarmonyOS'], ['Android 14', 'Android'], ['iOS', 'iOS'], ['darwin', 'macOS'], ['win32', 'Windows'], ['linux', 'Linux'], ['Plan9', 'Plan9'], ['', '未知'], [undefined, '未知']]
    for (const [platform, want] of labels) expect(platformLabel(platform), String(platform)).toBe(want)
    // The bind-by-IP check: leading zeros, parts above 255, three parts and blanks are refused.
    const strict = [['192.168.1.100', true], ['0.0.0.0', true], ['255.255.255.255', true], ['192.168.010.1', false], ['192.168.1.256', false], ['192.168.1', false], ['192.168. 1.1', false], ['+1.2.3.4', false], ['1.2.3.4.5', false], ['a.b.c.d', false]]
    for (const [text, want] of strict) expect(isDottedIPv4(text), text).toBe(want)
    // The details window's check only looks at the shape.
    const loose = [['192.168.1.300', true], ['1.2.3', false], ['a.b.c.d', false], ['1.2.3.4', true]]
    for (const [text, want] of loose) expect(looksLikeIPv4(text), text).toBe(want)
  })
})
