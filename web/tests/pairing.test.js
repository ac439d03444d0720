import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick, ref } from 'vue'
import { currentLanguage } from '../src/i18n/language.js'
import { COUNTDOWN_S, GAP_MS, createPairingQueue } from '../src/components/pairing/pairingQueue.js'
import PairRequestDialog from '../src/components/pairing/PairRequestDialog.vue'
import { mount, settle, unmountAll } from './mount.js'

beforeEach(() => {
  currentLanguage.value = 'zh-CN'
  for (const level of ['log', 'warn', 'error']) vi.spyOn(console, level).mockImplementation(() => {})
  vi.useFakeTimers()
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
  unmountAll()
  document.body.innerHTML = ''
})

const request = (n, ip = `192.0.2.${10 + n}`) => ({ requestId: `r${n}`, device: { id: `dev-${n}`, name: `Peer ${n}`, ip } })

function queueWith({ bound = [] } = {}) {
  const sent = []
  const unbound = []
  const confirm = vi.fn(async () => true)
  const message = { success: vi.fn() }
  const store = { boundDevices: ref(bound), unbindAndClear: async (id, clear) => unbound.push([id, clear]) }
  const queue = createPairingQueue({ send: (channel, payload) => sent.push([channel, payload]), store: () => store, confirm, message })
  return { queue, sent, unbound, confirm, message }
}

const shownId = (queue) => (queue.state.visible && queue.state.current ? queue.state.current.requestId : null)

describe('pairing queue', () => {
  // Each case: steps (receive n, accept, decline, blacklist, wait ms, closed), then what is shown
  // after each step and the answers sent.
  const cases = [
    {
      note: 'one request, accepted',
      steps: [['receive', 1], ['accept']],
      shown: ['r1', null],
      sent: [['pair-response-r1', { accepted: true, blacklist: false }]],
    },
    {
      note: 'a double click sends once',
      steps: [['receive', 1], ['accept'], ['accept'], ['wait', GAP_MS], ['accept']],
      shown: ['r1', null, null, null, null],
      sent: [['pair-response-r1', { accepted: true, blacklist: false }]],
    },
    {
      note: 'the newest pre-empts and the interrupted one comes back last',
      steps: [['receive', 1], ['receive', 2], ['wait', GAP_MS], ['decline'], ['wait', GAP_MS], ['blacklist']],
      shown: ['r1', null, 'r2', null, 'r1', null],
      sent: [['pair-response-r2', { accepted: false, blacklist: false }], ['pair-response-r1', { accepted: false, blacklist: true }]],
    },
    {
      note: 'the dialog reporting it has closed ends the gap before the timer',
      steps: [['receive', 1], ['receive', 2], ['closed']],
      shown: ['r1', null, 'r2'],
      sent: [],
    },
    {
      note: 'a request during the closing gap waits for its end, with a full countdown',
      steps: [['receive', 1], ['accept'], ['wait', 400], ['receive', 2], ['wait', GAP_MS - 400]],
      shown: ['r1', null, null, null, 'r2'],
      sent: [['pair-response-r1', { accepted: true, blacklist: false }]],
      countdown: COUNTDOWN_S,
    },
    {
      note: 'an unanswered request is declined after 60 s',
      steps: [['receive', 1], ['wait', 59_000], ['wait', 1000]],
      shown: ['r1', 'r1', null],
      sent: [['pair-response-r1', { accepted: false, blacklist: false }]],
    },
    {
      note: 'each request has its own countdown',
      steps: [['receive', 1], ['wait', 30_000], ['receive', 2], ['wait', GAP_MS], ['wait', 59_000], ['accept'], ['wait', GAP_MS]],
      shown: ['r1', 'r1', null, 'r2', 'r2', null, 'r1'],
      sent: [['pair-response-r2', { accepted: true, blacklist: false }]],
      countdown: COUNTDOWN_S,
    },
  ]
  for (const c of cases) {
    it(c.note, async () => {
      const { queue, sent } = queueWith()
      const shown = []
      for (const [step, arg] of c.steps) {
        if (step === 'receive') queue.receive(request(arg))
        else if (step === 'wait') await vi.advanceTimersByTimeAsync(arg)
        else if (step === 'closed') queue.dialogClosed()
        else queue[step]()
        shown.push(shownId(queue))
      }
      expect(shown).toEqual(c.shown)
      expect(sent).toEqual(c.sent)
      if (c.countdown) expect(queue.state.countdown).toBe(c.countdown)
      queue.dispose()
    })
  }

  it('a new id at a bound device\'s address is refused without a dialog and offered as a conflict', async () => {
    const { queue, sent, unbound, confirm, message } = queueWith({ bound: [{ id: 'old', name: 'Old Phone', ip: '192.0.2.11' }] })
    queue.receive(request(1))
    await vi.advanceTimersByTimeAsync(0)
    expect(shownId(queue)).toBeNull()
    expect(sent).toEqual([['pair-response-r1', { accepted: false, blacklist: false }]])
    expect(confirm.mock.calls[0][0]).toBe('检测到相同 IP 的新设备「Peer 1」尝试与您配对，但其设备 ID 与已绑定设备「Old Phone」冲突。是否立即解绑原设备？')
    expect(confirm.mock.calls[0][2]).toMatchObject({ danger: true, checkboxDefaultChecked: true, closeOnClickModal: false })
    expect(unbound).toEqual([['old', true]])
    expect(message.success).toHaveBeenCalledWith('原设备已解绑，请对端重新发起配对')
    // The same device id at its own address is no conflict.
    queue.receive({ requestId: 'r9', device: { id: 'old', name: 'Old Phone', ip: '192.0.2.11' } })
    expect(shownId(queue)).toBe('r9')
    queue.dispose()
  })
})

describe('pair request dialog', () => {
  it('shows the peer as text, the platform label and the countdown; clicks answer', async () => {
    vi.useRealTimers()
    const accept = vi.fn()
    const blacklist = vi.fn()
    const name = '<b>x</b><img src=y onerror="window.__pair=1">'
    const props = ref({ visible: true, countdown: 42, request: { requestId: 'r', device: { name, ip: '192.0.2.7', platform: 'Android 14', type: 'smartphone' } } })
    const m = mount(PairRequestDialog, { ...props.value, onAccept: accept, onBlacklist: blacklist })
    await settle()
    const dialog = document.body.querySelector('.pair-request')
    expect(dialog.querySelector('[data-field="name"]').textContent).toBe(name)
    expect(dialog.querySelector('b')).toBeNull()
    expect(dialog.querySelector('img[src="y"]')).toBeNull()
    expect(dialog.querySelector('[data-field="ip"]').textContent).toBe('192.0.2.7')
    expect(dialog.querySelector('[data-field="platform"]').textContent).toBe('Android')
    expect(dialog.querySelector('.pair-request__countdown').textContent.trim()).toBe('42s 后自动拒绝')
    document.body.querySelector('.pair-request__accept').click()
    document.body.querySelector('.pair-request__blacklist').click()
    expect(accept).toHaveBeenCalledTimes(1)
    expect(blacklist).toHaveBeenCalledTimes(1)
    m.unmount()
    await nextTick()
  })
})
