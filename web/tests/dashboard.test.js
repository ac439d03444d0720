import { describe, expect, it } from 'vitest'
import {
  cardSizes,
  moveInOrder,
  placeMenu,
  pointerAngle,
  radarSide,
  readRadarOrder,
  reorderTarget,
  sendCardPlace,
  slotPlace,
  sortRadarDevices,
  writeRadarOrder,
} from '../src/views/dashboard/radarGeometry.js'

const round = (p) => ({ left: Math.round(p.left * 10) / 10, top: Math.round(p.top * 10) / 10, labelAbove: p.labelAbove })

describe('radar slots', () => {
  it('places 0 to 6 devices from 12 o\'clock clockwise on at least four slots', () => {
    const T = { left: 50, top: 9, labelAbove: false }
    const R = { left: 91, top: 50, labelAbove: false }
    const Bo = { left: 50, top: 91, labelAbove: true }
    const L = { left: 9, top: 50, labelAbove: false }
    const cases = [
      [0, []],
      [1, [T]],
      [2, [T, R]],
      [3, [T, R, Bo]],
      [4, [T, R, Bo, L]],
      // five: every 72 degrees; the two lower ones have their labels above
      [5, [T, { left: 89, top: 37.3, labelAbove: false }, { left: 74.1, top: 83.2, labelAbove: true }, { left: 25.9, top: 83.2, labelAbove: true }, { left: 11, top: 37.3, labelAbove: false }]],
      [6, [T, { left: 85.5, top: 29.5, labelAbove: false }, { left: 85.5, top: 70.5, labelAbove: true }, Bo, { left: 14.5, top: 70.5, labelAbove: true }, { left: 14.5, top: 29.5, labelAbove: false }]],
    ]
    for (const [n, want] of cases) {
      const got = Array.from({ length: n }, (_, i) => round(slotPlace(i, n)))
      expect(got, `${n} devices`).toEqual(want)
    }
  })

  it('sizes the radar and its cards by window and count', () => {
    expect([radarSide(900, 1000), radarSide(500, 1000), radarSide(900, 520), radarSide(900, 100)]).toEqual([600, 500, 300, 0])
    const cases = [
      [3, false, { card: 60, icon: 26 }],
      [7, false, { card: 52, icon: 22 }],
      [9, false, { card: 46, icon: 20 }],
      [13, false, { card: 42, icon: 18 }],
      [3, true, { card: 72, icon: 30 }],
      [13, true, { card: 46, icon: 20 }],
    ]
    for (const [n, wide, want] of cases) expect(cardSizes(n, wide), `${n} ${wide}`).toEqual(want)
  })
})

describe('radar order and reorder', () => {
  it('keeps the stored order, puts unordered devices after it by bind time, and survives a bad record', () => {
    const devices = [
      { id: 'c', boundAt: 30 },
      { id: 'new', boundAt: 5 },
      { id: 'a', boundAt: 10 },
      { id: 'b' },
    ]
    localStorage.clear()
    writeRadarOrder(['a', 'c'])
    expect(sortRadarDevices(devices, readRadarOrder()).map((d) => d.id)).toEqual(['a', 'c', 'b', 'new'])
    localStorage.setItem('radar_device_order', '{not json')
    expect(readRadarOrder()).toEqual([])
    localStorage.setItem('radar_device_order', '{"a":1}')
    expect(readRadarOrder()).toEqual([])
  })

  it('moves a dragged card to the slot the pointer passed for 0 to 6 devices', () => {
    const q = Math.PI / 2
    // angle of the pointer, current index, device count, wanted index
    const cases = [
      ['one device stays', 3 * q, 0, 1, 0],
      ['two devices: pointer at the right slot', q, 0, 2, 1],
      ['two devices: pointer at the empty bottom slot wraps back to the top', 2 * q, 0, 2, 0],
      ['two devices: pointer at the empty left slot goes to the right one', 3 * q, 0, 2, 1],
      ['three devices: a little past the top stays', 0.5, 0, 3, 0],
      ['four devices: a quarter turn clockwise swaps top and right', q, 0, 4, 1],
      ['four devices: a quarter turn back wraps to the left', 3 * q, 0, 4, 3],
      ['four devices: half a slot is not enough', 0.55 * q, 0, 4, 0],
      ['five devices: from the last to the first across 12 o\'clock', 0.1, 4, 5, 0],
      ['six devices: two slots ahead', (2 * Math.PI * 3) / 6, 1, 6, 3],
      ['no devices', 1, 0, 0, 0],
    ]
    for (const [note, angle, current, n, want] of cases) expect(reorderTarget(angle, current, n), note).toBe(want)
    expect(moveInOrder(['a', 'b', 'c', 'd'], 0, 1)).toEqual(['b', 'a', 'c', 'd'])
    expect(pointerAngle(100, 0, 100, 100)).toBeCloseTo(0)
    expect(pointerAngle(200, 100, 100, 100)).toBeCloseTo(Math.PI / 2)
    expect(pointerAngle(0, 100, 100, 100)).toBeCloseTo(3 * q)
  })

  it('keeps the context menu 8 px inside the window', () => {
    expect(placeMenu(790, 590, 168, 200, 800, 600)).toEqual({ left: 624, top: 392 })
    expect(placeMenu(10, 10, 168, 200, 800, 600)).toEqual({ left: 10, top: 10 })
    expect(placeMenu(100, 100, 900, 700, 800, 600)).toEqual({ left: 8, top: 8 })
  })
})

describe('radar component', async () => {
  const { afterEach, beforeEach, vi } = await import('vitest')
  await import('../src/bridge/install.js')
  const { mount, settle, unmountAll } = await import('./mount.js')
  const DashboardRadar = (await import('../src/views/dashboard/DashboardRadar.vue')).default
  const { expandDroppedPaths, resetShellDrops } = await import('../src/services/desktopDrops.js')
  const { recordingIpc } = await import('./recording.js')

  let shellDrag = null
  window.__velmarenShell = {
    label: 'main',
    onDragDrop(handler) {
      shellDrag = handler
      return () => {}
    },
  }
  const devices = [
    { id: 'a', name: 'A', status: 'online', ip: '192.0.2.1' },
    { id: 'b', name: 'B', status: 'offline', ip: '192.0.2.2' },
    { id: 'c', name: 'C', status: 'online', ip: '192.0.2.3' },
  ]
  beforeEach(() => resetShellDrops())
  afterEach(() => {
    vi.useRealTimers()
    unmountAll()
    document.body.innerHTML = ''
  })

  function radar(props = {}) {
    const events = []
    const on = Object.fromEntries(
      ['drop-on-device', 'drop-on-center', 'click-device', 'dblclick-device', 'send-text-to-device', 'update-device-order', 'add-device'].map((name) => [
        'on' + name.replace(/(^|-)(\w)/g, (_, __, c) => c.toUpperCase()),
        (payload) => events.push([name, payload]),
      ]),
    )
    const m = mount(DashboardRadar, { devices, ...props, ...on })
    return { m, events, card: (id) => document.querySelector(`[data-device-id="${id}"]`) }
  }
  const domDrop = (el, paths) => {
    const event = new Event('drop', { bubbles: true, cancelable: true })
    event.dataTransfer = { files: paths.map((p) => ({ name: p.split('/').pop(), path: p })) }
    el.dispatchEvent(event)
  }

  it('sends drops to an online card or the centre, by either mechanism, once per drop', async () => {
    const { events, card } = radar()
    await settle()
    const at = (el) => (document.elementFromPoint = () => el)
    const cases = [
      ['web view drop on an online card', () => domDrop(card('a'), ['/x/1.txt']), [['drop-on-device', { filePaths: ['/x/1.txt'], deviceId: 'a' }]]],
      ['web view drop on an offline card', () => domDrop(card('b'), ['/x/1.txt']), []],
      ['web view drop on the centre', () => domDrop(document.querySelector('[data-test="radar-centre"]'), ['/x/2.txt']), [['drop-on-center', { filePaths: ['/x/2.txt'] }]]],
      [
        'shell drop over a card, then its DOM echo',
        () => {
          at(card('c'))
          shellDrag({ type: 'over', paths: [], position: { x: 5, y: 5 } })
          shellDrag({ type: 'drop', paths: ['/d/folder'], position: { x: 5, y: 5 } })
          domDrop(card('c'), ['/d/folder'])
        },
        [['drop-on-device', { filePaths: ['/d/folder'], deviceId: 'c' }]],
      ],
      [
        'shell drop on an offline card',
        () => {
          resetShellDrops()
          at(card('b'))
          shellDrag({ type: 'drop', paths: ['/d/1'], position: { x: 5, y: 5 } })
        },
        [],
      ],
      [
        'shell drop on the centre',
        () => {
          at(document.querySelector('.radar__logo'))
          shellDrag({ type: 'drop', paths: ['/d/2'], position: { x: 5, y: 5 } })
        },
        [['drop-on-center', { filePaths: ['/d/2'] }]],
      ],
      ['shell drop without paths', () => shellDrag({ type: 'drop', paths: [], position: { x: 5, y: 5 } }), []],
      [
        'shell drop whose paths came only with the drag entering',
        () => {
          at(card('a'))
          shellDrag({ type: 'enter', paths: ['/e/late.txt'], position: { x: 5, y: 5 } })
          shellDrag({ type: 'drop', paths: [], position: { x: 5, y: 5 } })
        },
        [['drop-on-device', { filePaths: ['/e/late.txt'], deviceId: 'a' }]],
      ],
    ]
    for (const [note, act, want] of cases) {
      events.length = 0
      resetShellDrops()
      act()
      await settle()
      expect(events, note).toEqual(want)
    }
  })

  it('gives one click after 220 ms, a double click without the single one, and sends trimmed text', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const { nextTick } = await import('vue')
    const settle = async () => {
      await nextTick()
      await vi.advanceTimersByTimeAsync(0)
      await nextTick()
    }
    const { events, card } = radar({ selectedDeviceId: 'a' })
    await settle()
    card('c').click()
    await vi.advanceTimersByTimeAsync(219)
    expect(events).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(events).toEqual([['click-device', 'c']])
    events.length = 0
    card('a').click()
    card('a').click()
    card('a').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
    await vi.advanceTimersByTimeAsync(500)
    expect(events).toEqual([['dblclick-device', 'a']])
    events.length = 0
    const area = document.querySelector('[data-test="send-card"] textarea')
    area.value = '   '
    area.dispatchEvent(new Event('input'))
    await settle()
    expect(document.querySelector('[data-test="send-card-send"]').disabled).toBe(true)
    area.value = '  hello  '
    area.dispatchEvent(new Event('input'))
    await settle()
    area.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await settle()
    expect(events).toEqual([['send-text-to-device', { text: 'hello', deviceId: 'a' }]])
  })

  it('reorders by a drag past 5 px, and a move of 5 px or less stays a click', async () => {
    const frames = []
    const raf = vi.spyOn(window, 'requestAnimationFrame').mockImplementation((fn) => frames.push(fn))
    const four = [...devices, { id: 'd', name: 'D', status: 'online' }]
    const { events, card } = radar({ devices: four })
    await settle()
    document.querySelector('.radar__square').getBoundingClientRect = () => ({ left: 0, top: 0, width: 200, height: 200 })
    const press = (x, y) => card('a').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, clientX: x, clientY: y }))
    const move = (x, y) => {
      window.dispatchEvent(new MouseEvent('mousemove', { clientX: x, clientY: y }))
      for (const fn of frames.splice(0)) fn(0)
    }
    const up = () => window.dispatchEvent(new MouseEvent('mouseup', {}))
    press(100, 18)
    move(104, 20)
    up()
    expect(events).toEqual([])
    press(100, 18)
    move(130, 40)
    move(182, 100)
    up()
    expect(JSON.stringify(events)).toBe(JSON.stringify([['update-device-order', ['b', 'a', 'c', 'd']]]))
    raf.mockRestore()
  })

  it('shows a dashed add button with no devices', async () => {
    const { events } = radar({ devices: [] })
    await settle()
    document.querySelector('[data-test="radar-add"]').click()
    expect(events).toEqual([['add-device', undefined]])
  })

  it('expands dropped folders into their files and keeps paths it cannot examine', async () => {
    const ipc = recordingIpc({
      'get-file-stat': (p) => (p === '/dir' || p === '/empty' ? { isDirectory: true } : p === '/gone' ? null : { isFile: true }),
      'list-directory-files': (p) => (p === '/dir' ? ['/dir/a', '/dir/sub/b'] : []),
    })
    expect(await expandDroppedPaths(ipc, ['/one', '/dir', '/empty', '/gone', '/one'])).toEqual(['/one', '/dir/a', '/dir/sub/b', '/gone'])
  })
})

describe('dashboard page', async () => {
  const { afterEach, beforeEach, vi } = await import('vitest')
  const { reactive } = await import('vue')
  const { createMemoryHistory, createRouter } = await import('vue-router')
  const { mount, settle, unmountAll } = await import('./mount.js')
  const { recordingShell } = await import('./recording.js')
  const { linkDashboard } = await import('../src/views/dashboard/dashboardLinks.js')
  const { setPendingSharePaths } = await import('../src/views/dashboard/pendingPaths.js')
  const { resetShellDrops } = await import('../src/services/desktopDrops.js')
  const Dashboard = (await import('../src/views/dashboard/index.vue')).default
  const { settingsStore } = await import('../src/settings/settingsStore.js')

  const list = reactive([])
  let sent
  const { currentLanguage } = await import('../src/i18n/language.js')
  beforeEach(() => {
    localStorage.clear()
    settingsStore().reload()
    currentLanguage.value = 'zh-CN'
    resetShellDrops()
    for (const level of ['log', 'warn', 'error']) vi.spyOn(console, level).mockImplementation(() => {})
    list.splice(0, list.length, { id: 'a', name: 'A', status: 'online', boundAt: 1 }, { id: 'b', name: 'B', status: 'offline', boundAt: 2 })
    sent = []
    linkDashboard({
      boundDevices: () => list,
      sendFilesToDevice: async (paths, id) => sent.push(['files', id, paths]),
      sendFilesToDevices: async (paths, ids) => sent.push(['many', ids, paths]),
      sendText: async (text, id) => {
        if (text === 'boom') throw new Error('peer offline')
        sent.push(['text', id, text])
      },
    })
  })
  afterEach(() => {
    unmountAll()
    document.body.innerHTML = ''
  })

  async function page(query = {}) {
    const shell = recordingShell()
    Object.assign(shell.answers, {
      'get-current-device': { ip: '192.0.2.1', ips: ['192.0.2.1'], port: 38888 },
      'get-wifi-info': { ssid: 'Lab' },
      'is-float-widget-open': false,
      'get-file-stat': null,
      'get-share-links': { success: true, shares: [] },
    })
    window.__velmarenShell = shell
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/', component: Dashboard }, { path: '/:other(.*)', component: { render: () => null } }] })
    router.push({ path: '/', query })
    await router.isReady()
    mount({ render: () => null })
    const m = mount({ template: '<router-view />' }, {}, { plugins: [router] })
    await settle(6)
    return { shell, router, m }
  }
  const drop = (el, paths) => {
    const event = new Event('drop', { bubbles: true, cancelable: true })
    event.dataTransfer = { files: paths.map((p) => ({ name: p.split('/').pop(), path: p })) }
    el.dispatchEvent(event)
  }
  const toastTexts = () => [...document.querySelectorAll('.el-message')].map((e) => e.textContent.trim())

  // The header's network text used to be translated when it was read: after a change of
  // language it stayed in the old one until the next read.
  it('the network header follows a change of language without a new read', async () => {
    const { shell } = await page()
    const text = () => document.querySelector('[data-test="network-chip"] .status-chip__text').textContent
    const reads = () => shell.invokes.filter((c) => c.channel === 'get-wifi-info').length
    shell.answers['get-wifi-info'] = { ssid: '以太网' }
    shell.emitNative('network-changed', {})
    await settle(6)
    expect(text()).toBe('以太网')
    const before = reads()
    currentLanguage.value = 'en'
    await settle()
    expect(text()).toBe('Ethernet')
    expect(reads()).toBe(before)
  })

  it('a rename raised as the window event refetches this computer into the header', async () => {
    const { shell } = await page()
    const name = () => document.querySelector('[data-test="network-chip"] .status-chip__name').textContent
    shell.answers['get-current-device'] = { ip: '192.0.2.1', ips: ['192.0.2.1'], port: 38888, name: 'Desk' }
    window.dispatchEvent(new CustomEvent('self-device-name-updated', { detail: 'Desk' }))
    await settle(6)
    expect(name()).toBe('Desk')
    // The one-way send that tells the native side may not have run yet: its answer still has
    // the old name, and the event's name is shown.
    shell.answers['get-current-device'] = { ip: '192.0.2.1', ips: ['192.0.2.1'], port: 38888, name: 'Desk' }
    window.dispatchEvent(new CustomEvent('self-device-name-updated', { detail: 'Studio' }))
    await settle(6)
    expect(name()).toBe('Studio')
  })

  it('the clipboard switch and the header follow the stored record; a rename wins over a late answer', async () => {
    const { shell } = await page()
    const name = () => document.querySelector('[data-test="network-chip"] .status-chip__name').textContent
    const syncOn = () => document.querySelector('[data-test="toggle-clipboard-sync"]').classList.contains('is-checked')
    const before = syncOn()
    expect(before).toBe(false)
    // The settings page (or another window) turns sync on: the switch shows it without a remount.
    settingsStore().set('clipboardSync', true)
    await settle()
    expect(syncOn()).not.toBe(before)
    // A rename from this computer's dialog: the dialog's refetch answers the old name.
    shell.answers['get-current-device'] = { ip: '192.0.2.1', ips: ['192.0.2.1'], port: 38888, name: 'Old' }
    settingsStore().set('deviceName', 'Studio')
    window.dispatchEvent(new CustomEvent('self-device-name-updated', { detail: 'Studio' }))
    await settle(6)
    expect(name()).toBe('Studio')
    // Turning it off from here writes the two clipboard members only.
    localStorage.setItem('app-settings', JSON.stringify({ ...JSON.parse(localStorage.getItem('app-settings')), notificationSound: false }))
    document.querySelector('[data-test="toggle-clipboard-sync"]').click()
    await settle(6)
    expect(JSON.parse(localStorage.getItem('app-settings'))).toEqual({ clipboardSync: false, clipboardFileSync: false, deviceName: 'Studio', notificationSound: false })
    expect(syncOn()).toBe(before)
  })

  it('sends a drop on a device, a dropped folder\'s files, and nothing for an offline card', async () => {
    const { shell } = await page()
    shell.answers['get-file-stat'] = { isDirectory: true }
    shell.answers['list-directory-files'] = ['/dir/1', '/dir/2']
    drop(document.querySelector('[data-device-id="a"]'), ['/dir'])
    await settle(6)
    expect(sent).toEqual([['files', 'a', ['/dir/1', '/dir/2']]])
    expect(document.querySelector('[data-device-id="a"] [data-result]').getAttribute('data-result')).toBe('success')
    drop(document.querySelector('[data-device-id="b"]'), ['/x'])
    await settle(6)
    expect(sent).toHaveLength(1)
    // The chip shows this computer's addresses when hovered.
    document.querySelector('[data-test="network-chip"] .status-chip').dispatchEvent(new MouseEvent('mouseenter'))
    await new Promise((resolve) => setTimeout(resolve, 300))
    await settle()
    expect(document.querySelector('.status-chip__rows').textContent).toContain('192.0.2.1')
  })

  it('opens the multi-send dialog for a centre drop, and says so when no device is online', async () => {
    await page()
    drop(document.querySelector('[data-test="radar-centre"]'), ['/f1', '/f2'])
    await settle(6)
    document.querySelector('[data-test="multi-send"] [data-action="send"]').click()
    await settle(6)
    expect(sent).toEqual([['many', ['a'], ['/f1', '/f2']]])
    list[0].status = 'offline'
    await settle()
    drop(document.querySelector('[data-test="radar-centre"]'), ['/f1'])
    await settle(6)
    expect(document.querySelector('[data-test="multi-send"]')).toBeNull()
    expect(toastTexts()).toContain('没有在线设备')
  })

  it('selects a device named by a "select-device" action once it arrives, and sends text from its card', async () => {
    await page({ action: 'select-device', deviceId: 'late', t: '1' })
    expect(document.querySelector('[data-test="send-card"]')).toBeNull()
    list.push({ id: 'late', name: 'Late', status: 'online', boundAt: 3 })
    await settle(6)
    expect(document.querySelector('[data-test="send-card"]')).not.toBeNull()
    const area = document.querySelector('[data-test="send-card"] textarea')
    area.value = ' boom '
    area.dispatchEvent(new Event('input'))
    await settle()
    document.querySelector('[data-test="send-card-send"]').click()
    await settle(6)
    expect(document.querySelector('[data-device-id="late"] [data-result]').getAttribute('data-result')).toBe('error')
    expect(toastTexts().join()).toContain('peer offline')
  })

  it('asks before a paste goes to the hovered device, before clipboard sync starts, and opens this computer\'s details and its pairing code', async () => {
    const { shell } = await page()
    shell.answers['get-clipboard-files'] = { success: true, filePaths: [] }
    shell.answers['get-clipboard-content'] = 'pasted words'
    document.querySelector('[data-device-id="a"]').dispatchEvent(new MouseEvent('mouseenter'))
    await settle()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'v', ctrlKey: true }))
    await settle(6)
    expect(document.querySelector('.paste-confirm__text').textContent).toBe('pasted words')
    expect(sent).toEqual([])
    document.querySelector('.paste-confirm [data-action="confirm"]').click()
    await settle(6)
    expect(sent).toEqual([['text', 'a', 'pasted words']])
    expect(toastTexts()).toContain('已发送至 A')

    document.querySelector('[data-test="toggle-clipboard-sync"]').click()
    await settle(6)
    expect(shell.invokes.some((c) => JSON.stringify(c).includes('set-clipboard-sync'))).toBe(false)
    document.querySelector('.clipboard-sync-confirm [data-action="confirm"]').click()
    await settle(6)
    expect(shell.invokes.filter((c) => c.channel === 'set-clipboard-sync').map((c) => c.args)).toEqual([[true]])

    const asked = shell.invokes.filter((c) => c.channel === 'get-current-device').length
    document.querySelector('[data-test="network-chip"] .status-chip__self').click()
    await settle(6)
    expect(document.querySelector('.self-device')).not.toBeNull()
    expect(shell.invokes.filter((c) => c.channel === 'get-current-device').length).toBeGreaterThan(asked)

    // The pairing code dialog reads the network afresh when it opens.
    const wifiReads = () => shell.invokes.filter((c) => c.channel === 'get-wifi-info').length
    const before = wifiReads()
    expect(document.querySelector('.qr-dialog')).toBeNull()
    document.querySelector('[data-test="action-qr-scan"]').click()
    // The dialog comes with its first opening.
    await vi.waitFor(() => expect(document.querySelector('.qr-dialog')).not.toBeNull())
    await settle(6)
    expect(wifiReads()).toBe(before + 1)
  })

  it('draws each drawer and the pairing code from its first opening, not with the page', async () => {
    const { shell } = await page()
    // button, what it draws, the channel its opening asks
    const cases = [
      ['share-file', '[data-test="share-drawer"]', 'get-share-links'],
      ['open-favorites', '[data-test="favorites-drawer"]', null],
      ['face-to-face', '[data-test="f2f-drawer"]', 'set-f2f-active'],
      ['qr-scan', '.qr-dialog', 'get-wifi-info'],
    ]
    const asked = (channel) => shell.invokes.filter((c) => c.channel === channel).length
    for (const [button, selector, channel] of cases) {
      expect(document.querySelector(selector), selector).toBeNull()
      if (channel && channel !== 'get-wifi-info') expect(asked(channel), channel).toBe(0)
    }
    for (const [button, selector, channel] of cases) {
      const before = channel ? asked(channel) : 0
      document.querySelector(`[data-test="action-${button}"]`).click()
      // A drawer's code is loaded on its first opening: under a loaded test run that can take longer
      // than the default second.
      await vi.waitFor(() => expect(document.querySelector(selector), selector).not.toBeNull(), { timeout: 10000 })
      await settle(6)
      if (channel) expect(asked(channel), channel).toBe(before + 1)
    }
    expect(shell.invokes.filter((c) => c.channel === 'set-f2f-active').map((c) => c.args)).toEqual([[true]])
  })

  it('a "share" action opens the drawer and shares the waiting paths; an empty "upload" opens nothing', async () => {
    setPendingSharePaths(['/s.zip'])
    const { shell, router } = await page({ action: 'share', t: '1' })
    await vi.waitFor(() => expect(document.querySelector('[data-test="share-drawer"]')).not.toBeNull())
    await settle(6)
    expect(shell.invokes.filter((c) => c.channel === 'create-share-link').map((c) => c.args)).toEqual([['/s.zip', true, true]])
    await router.push({ path: '/', query: { action: 'upload', t: '2' } })
    await settle(6)
    expect(document.querySelector('[data-test="multi-send"]')).toBeNull()
  })
})

describe('the send card', () => {
  // A 600 px radar with 72 px cards and a 170 px send card: the centre's drop zone is 204..396.
  const zoneCovered = (p) => p.left < 396 && p.left + 260 > 204 && p.top < 396 && p.top + 170 > 204
  const cases = [
    ['top device: beside it, clear of the centre', slotPlace(0, 4), 'right'],
    ['right device: under it', slotPlace(1, 4), 'below'],
    ['bottom device: beside it, clear of the centre', slotPlace(2, 4), 'right'],
    ['left device: under it', slotPlace(3, 4), 'below'],
    ['one of eight at the upper left: beside it, the side with room', slotPlace(7, 8), 'right'],
  ]
  for (const [note, place, side] of cases) {
    it(note, () => {
      const p = sendCardPlace(place, 600, 72, 170)
      expect(p.side).toBe(side)
      expect(zoneCovered(p)).toBe(false)
    })
  }
})
