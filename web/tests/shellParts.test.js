import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import '../src/bridge/install.js'
import { currentLanguage } from '../src/i18n/language.js'
import { QUIET_MS, createFirewallHelp, isNetworkFailure } from '../src/services/firewallHelp.js'
import FirewallHelpDialog from '../src/components/shell/FirewallHelpDialog.vue'
import DraggableDismissBadge from '../src/components/shell/DraggableDismissBadge.vue'
import CopyButton from '../src/components/shell/CopyButton.vue'
import StatusChip from '../src/components/shell/StatusChip.vue'
import App from '../src/pages/main/App.vue'
import { createMainRouter } from '../src/pages/main/router.js'
import { resetShellSeams, shellSeams } from '../src/pages/main/shell/seams.js'
import { mount, settle, unmountAll } from './mount.js'
import { recordingIpc, recordingShell } from './recording.js'

beforeEach(() => {
  localStorage.clear()
  currentLanguage.value = 'zh-CN'
  resetShellSeams()
  for (const level of ['log', 'warn', 'error']) vi.spyOn(console, level).mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
  unmountAll()
  document.body.innerHTML = ''
  delete window.__velmarenShell
})

describe('firewall help', () => {
  it('knows network failures by their text, in any case', () => {
    const cases = [
      ['ECONNREFUSED 192.0.2.9:38888', true],
      [{ message: 'Network is unreachable (os error 101)' }, true],
      [new Error('socket hang up'), true],
      ['Timeout waiting for user confirmation', true],
      ['os error 10061', true],
      ['user_declined', false],
      ['', false],
      [null, false],
    ]
    for (const [error, want] of cases) expect(isNetworkFailure(error), String(error?.message ?? error)).toBe(want)
  })

  // Each case: calls (error, force, ms since the start), then each call's result, dialog shown.
  const cases = [
    { note: 'a network failure shows the dialog', calls: [['ECONNREFUSED', false, 0]], want: [true], visible: true },
    { note: 'another failure is no business of the help', calls: [['bad request', true, 0]], want: [false], visible: false },
    { note: 'while shown, a second failure is handled by the open dialog', calls: [['timeout', false, 0], ['timeout', false, 10]], want: [true, true], visible: true },
    { note: 'within 60 s of a close: not again', calls: [['timeout', false, 0], ['close', false, 1000], ['timeout', false, 1000 + QUIET_MS - 1]], want: [true, null, false], visible: false },
    { note: 'within 60 s of a close: again when forced', calls: [['timeout', false, 0], ['close', false, 1000], ['timeout', true, 2000]], want: [true, null, true], visible: true },
    { note: 'after 60 s: again', calls: [['timeout', false, 0], ['close', false, 1000], ['timeout', false, 1000 + QUIET_MS]], want: [true, null, true], visible: true },
    { note: 'a failed status check still shows the help', fail: true, calls: [['EHOSTUNREACH', false, 0]], want: [true], visible: true },
  ]
  for (const c of cases) {
    it(c.note, async () => {
      let clock = QUIET_MS
      const ipc = recordingIpc({ 'check-firewall-status': c.fail ? new Error('no') : { platform: 'macos', hasRule: true } })
      const help = createFirewallHelp({ ipc: () => ipc, now: () => clock })
      const results = []
      for (const [error, force, at] of c.calls) {
        clock = QUIET_MS + at
        if (error === 'close') {
          help.closeFirewallHelp()
          results.push(null)
        } else results.push(await help.handleFirewallConnectionFailure(error, '绑定设备', force))
      }
      expect(results).toEqual(c.want)
      expect(help.state.visible).toBe(c.visible)
    })
  }

  it('a second failure while the status check runs starts no second check', async () => {
    let release
    const ipc = recordingIpc({ 'check-firewall-status': () => new Promise((resolve) => (release = resolve)) })
    const help = createFirewallHelp({ ipc: () => ipc, now: () => QUIET_MS })
    const first = help.handleFirewallConnectionFailure('timeout', 'A')
    expect(await help.handleFirewallConnectionFailure('timeout', 'B')).toBe(true)
    release({})
    expect(await first).toBe(true)
    expect(ipc.channels()).toEqual(['check-firewall-status'])
    expect(help.state.failedActionName).toBe('A')
  })

  it('the dialog names the action and the error as text; its button opens the settings', async () => {
    const ipc = recordingIpc({ 'open-firewall-settings': new Error('no') })
    const help = createFirewallHelp({ ipc: () => ipc, now: () => QUIET_MS, message: { error: vi.fn() } })
    mount(FirewallHelpDialog, { help })
    await help.handleFirewallConnectionFailure('<i>connection refused</i>', '探测设备 IP')
    await settle()
    const dialog = document.body.querySelector('.firewall-help')
    expect(dialog.textContent).toContain('发起【探测设备 IP】失败，可能被电脑防火墙或网络隔离拦截')
    expect(dialog.querySelector('.firewall-help__error code').textContent).toBe('<i>connection refused</i>')
    expect(dialog.querySelector('code i')).toBeNull()
    dialog.querySelector('.firewall-help__open').click()
    await settle()
    expect(ipc.channels()).toEqual(['check-firewall-status', 'open-firewall-settings'])
    document.body.querySelector('.firewall-help__done').click()
    expect(help.state.visible).toBe(false)
  })

  // What the local firewall said -> whether the dialog says it blocks one of the ports.
  for (const c of [
    { status: { platform: 'linux', hasRule: false }, blocked: true },
    { status: { platform: 'linux', hasRule: true }, blocked: false },
    { status: new Error('no answer'), blocked: false },
  ]) {
    it(`the dialog tells the truth of a Linux firewall (${JSON.stringify(c.status.hasRule ?? 'no answer')})`, async () => {
      const ipc = recordingIpc({ 'check-firewall-status': c.status })
      const help = createFirewallHelp({ ipc: () => ipc, now: () => QUIET_MS, message: { error: vi.fn() } })
      mount(FirewallHelpDialog, { help })
      await help.handleFirewallConnectionFailure('connection refused', '')
      await settle()
      const dialog = document.body.querySelector('.firewall-help')
      expect(!!dialog.querySelector('.firewall-help__blocked')).toBe(c.blocked)
      expect(dialog.textContent).not.toMatch(/macOS|Windows/)
      expect(dialog.textContent).toContain('sudo ufw allow 38888/tcp')
      expect(dialog.textContent).toContain('sudo firewall-cmd --permanent --add-port=38888/tcp --add-port=38890/udp')
      help.closeFirewallHelp()
      await settle()
    })
  }
})

describe('draggable dismiss badge', () => {
  const pointer = (type, x, y, id = 1) => {
    const event = new Event(type, { bubbles: true, cancelable: true })
    Object.assign(event, { pointerId: id, clientX: x, clientY: y })
    return event
  }
  // Each case: the moves (dx, dy) of pointer 1, then whether it dismissed.
  const cases = [
    { note: '35 px snaps back', move: [35, 0], dismissed: 0 },
    { note: '36 px dismisses once', move: [36, 0], dismissed: 1 },
    { note: 'diagonal distance counts', move: [26, 26], dismissed: 1 },
    { note: 'cancel after enough distance dismisses too', move: [0, 40], end: 'pointercancel', dismissed: 1 },
    { note: 'another pointer moves nothing', move: [80, 0], other: true, dismissed: 0 },
  ]
  for (const c of cases) {
    it(c.note, async () => {
      const dismiss = vi.fn()
      const { host } = mount(DraggableDismissBadge, { onDismiss: dismiss }, { slots: { default: () => '5' } })
      const badge = host.querySelector('.draggable-dismiss-badge')
      badge.dispatchEvent(pointer('pointerdown', 100, 100))
      badge.dispatchEvent(pointer('pointermove', 100 + c.move[0], 100 + c.move[1], c.other ? 2 : 1))
      await nextTick()
      expect(badge.classList.contains('is-dragging')).toBe(true)
      expect(badge.classList.contains('is-ready-dismiss')).toBe(c.dismissed === 1)
      badge.dispatchEvent(pointer(c.end || 'pointerup', 0, 0))
      await nextTick()
      expect(dismiss).toHaveBeenCalledTimes(c.dismissed)
      expect(badge.classList.contains('is-dragging')).toBe(false)
      expect(badge.style.transform).toBe('translate(0px, 0px) scale(1)')
    })
  }

  it('a click on it never reaches the link around it', () => {
    const outer = vi.fn()
    const { host } = mount({ render: () => null })
    const link = document.createElement('a')
    link.addEventListener('click', outer)
    host.appendChild(link)
    const badge = mount(DraggableDismissBadge, {}, { slots: { default: () => '1' } }).host.querySelector('.draggable-dismiss-badge')
    link.appendChild(badge)
    const click = new Event('click', { bubbles: true, cancelable: true })
    badge.dispatchEvent(click)
    expect(outer).not.toHaveBeenCalled()
    expect(click.defaultPrevented).toBe(true)
    expect([badge.getAttribute('role'), badge.getAttribute('tabindex'), badge.getAttribute('aria-label')]).toEqual(['button', '0', '拖动角标以清除'])
  })
})

describe('copy button', () => {
  // Each case: props, the native answer, then the clicks' copies and the mark after the first.
  const cases = [
    { note: 'copies its content through the native clipboard', props: { content: 'abc' }, copies: [['set-clipboard-content', 'abc']], mark: 'true' },
    { note: 'empty content and no copy function: nothing', props: {}, copies: [], mark: 'false' },
    { note: 'a copy function that fails shows no mark', props: { copyFn: async () => false }, copies: [], mark: 'false' },
  ]
  for (const c of cases) {
    it(c.note, async () => {
      vi.useFakeTimers()
      const shell = recordingShell()
      window.__velmarenShell = shell
      const outer = vi.fn()
      const { host } = mount(CopyButton, c.props)
      host.addEventListener('click', outer)
      const button = host.querySelector('button')
      button.click()
      await vi.advanceTimersByTimeAsync(0)
      expect(shell.invokes.map((i) => [i.channel, ...i.args])).toEqual(c.copies)
      expect(button.dataset.copied).toBe(c.mark)
      expect(outer).not.toHaveBeenCalled()
    })
  }

  it('a second click within 1,500 ms of a success does nothing; after it copies again', async () => {
    vi.useFakeTimers()
    const copyFn = vi.fn(async () => true)
    const { host } = mount(CopyButton, { copyFn, tooltip: '复制 IP 地址' })
    const button = host.querySelector('button')
    button.click()
    await vi.advanceTimersByTimeAsync(1499)
    button.click()
    await vi.advanceTimersByTimeAsync(1)
    expect(copyFn).toHaveBeenCalledTimes(1)
    expect(button.dataset.copied).toBe('false')
    button.click()
    await vi.advanceTimersByTimeAsync(0)
    expect(copyFn).toHaveBeenCalledTimes(2)
  })
})

describe('status chip', () => {
  const cases = [
    { status: 'online', dot: 'online' },
    { status: 'syncing', dot: 'syncing' },
    { status: 'offline', dot: 'offline' },
    { status: 'disconnected', dot: 'disconnected' },
    { status: 'weird', dot: 'online' },
  ]
  for (const c of cases) {
    it(`status ${c.status}`, async () => {
      const selfDetails = vi.fn()
      const { host } = mount(StatusChip, { status: c.status, text: 'Ethernet', deviceInfo: { name: '<b>me</b>', type: 'computer', platform: 'linux' }, onOpenSelfDetails: selfDetails })
      await settle()
      expect(host.querySelector('.status-chip__dot').className).toContain(`status-chip__dot--${c.dot}`)
      expect(host.querySelector('.status-chip__name').textContent).toBe('<b>me</b>')
      host.querySelector('.status-chip__self').click()
      expect(selfDetails).toHaveBeenCalledTimes(1)
    })
  }
})

describe('in the shell', () => {
  it('a pair request event shows the dialog through the seam; accepting answers the native side once', async () => {
    const shell = recordingShell()
    Object.assign(shell.answers, { 'db:kv:get': null, 'get-current-device': {} })
    window.__velmarenShell = shell
    const router = createMainRouter()
    mount(App, {}, { plugins: [router] })
    await router.isReady()
    await settle()
    shell.emitNative('pair-request-received', { requestId: 'q1', device: { id: 'p', name: '<b>x</b>', ip: '192.0.2.2', platform: 'linux' } })
    await settle()
    expect(document.body.querySelector('.pair-request [data-field="name"]').textContent).toBe('<b>x</b>')
    document.body.querySelector('.pair-request__accept').click()
    document.body.querySelector('.pair-request__accept').click()
    await settle()
    expect(shell.sends.filter((s) => s.channel === 'pair-response-q1').map((s) => s.args)).toEqual([[{ accepted: true, blacklist: false }]])
    expect(typeof shellSeams.onPairRequest).toBe('function')
  })

  it('a share download request event shows the approval dialog; allowing answers the native side once', async () => {
    const shell = recordingShell()
    Object.assign(shell.answers, { 'db:kv:get': null, 'get-current-device': {}, 'resolve-share-approval': true })
    window.__velmarenShell = shell
    const router = createMainRouter()
    mount(App, {}, { plugins: [router] })
    await router.isReady()
    await settle()
    shell.emitNative('share-download-request', { requestId: 'r1', shareId: 's', fileName: '<i>a</i>.zip', requesterIp: '192.0.2.9' })
    await settle()
    expect(document.body.querySelector('[data-test="approval-file"]').textContent).toBe('<i>a</i>.zip')
    document.body.querySelector('[data-test="approval-allow"]').click()
    document.body.querySelector('[data-test="approval-allow"]').click()
    await settle()
    expect(shell.invokes.filter((c) => c.channel === 'resolve-share-approval').map((c) => c.args)).toEqual([[{ requestId: 'r1', approved: true }]])
  })
})
