import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { h, reactive } from 'vue'
import '../src/bridge/install.js'
import { mount, settle, unmountAll } from './mount.js'
import { recordingShell } from './recording.js'
import { currentLanguage } from '../src/i18n/language.js'
import MenuUploadConfirmDialog from '../src/components/preview/MenuUploadConfirmDialog.vue'

const STATS = {
  '/f/a.txt': { isFile: true, size: 1024 },
  '/f/b.png': { isFile: true, size: 2048 },
  '/f/dir': { isDirectory: true, size: 4096 },
  '/f/c.zip': { isFile: true, size: 512 },
}
const A = { id: 'a', name: 'Alpha', status: 'online' }
const B = { id: 'b', name: 'Beta', remark: 'Desk', status: 'online' }
const C = { id: 'c', name: 'Gamma', status: 'offline' }

let shell
beforeEach(() => {
  shell = recordingShell()
  // The dialog's own calls, answered here: file status from the table, a file choice with a repeat.
  window.__velmarenShell = shell
  currentLanguage.value = 'zh-CN'
  for (const level of ['log', 'warn', 'error']) vi.spyOn(console, level).mockImplementation(() => {})
  window.electron.ipcRenderer.invoke = async (channel, ...args) => {
    shell.invokes.push({ channel, args })
    if (channel === 'get-file-stat') return STATS[args[0]] || null
    if (channel === 'select-files') return { canceled: false, filePaths: ['/f/a.txt', '/f/c.zip', '/f/c.zip'] }
    return { success: true }
  }
})
afterEach(() => {
  unmountAll()
  document.body.innerHTML = ''
})

async function dialog(props) {
  const state = reactive({ modelValue: true, filePaths: [], text: '', devices: [A, B, C], submitting: false, ...props })
  const confirmed = []
  mount({
    render: () =>
      h(MenuUploadConfirmDialog, {
        ...state,
        'onUpdate:modelValue': (v) => (state.modelValue = v),
        onConfirm: (payload) => confirmed.push(payload),
      }),
  })
  await settle(6)
  const q = (sel) => document.querySelector(`.upload-confirm ${sel}`)
  const text = (sel) => (q(sel) ? q(sel).textContent.replace(/\s+/g, ' ').trim() : null)
  const sendButton = () => q('[data-action="send"]')
  return { state, confirmed, q, text, sendButton, title: () => document.querySelector('.upload-confirm .app-dialog__title').textContent.trim() }
}

describe('the batch send dialog', () => {
  const cases = [
    {
      note: 'files: examined, counted and sized; every online device chosen',
      props: { filePaths: ['/f/a.txt', '/f/b.png'] },
      title: '批量发送',
      files: [['a.txt', '1.0 KB'], ['b.png', '2.0 KB']],
      total: '3.0 KB',
      devices: ['Alpha', 'Desk'],
      summary: '已选 2 项内容，2 台设备',
      canSend: true,
    },
    {
      note: 'a folder counts as nothing, a path without a last segment is "unknown"',
      props: { filePaths: ['/f/dir', '/f/'] },
      files: [['dir', '0 B'], ['unknown', '0 B']],
      total: '0 B',
    },
    { note: 'a link text', props: { text: '  https://example.org/x ' }, title: '确认发送链接', body: 'https://example.org/x', summary: '已选 1 项内容，2 台设备', canSend: true },
    { note: 'a plain text', props: { text: 'hello there' }, title: '确认发送文本', body: 'hello there', canSend: true },
    { note: 'nothing to send', props: {}, empty: '暂无待发送文件', canSend: false },
    { note: 'no device online', props: { filePaths: ['/f/a.txt'], devices: [C] }, noDevices: '没有在线设备', summary: '已选 1 项内容，0 台设备', canSend: false },
    { note: 'busy while the caller sends', props: { filePaths: ['/f/a.txt'], submitting: true }, canSend: false },
  ]
  for (const c of cases) {
    it(c.note, async () => {
      const d = await dialog(c.props)
      if (c.title) expect(d.title()).toBe(c.title)
      if (c.files) expect([...document.querySelectorAll('.upload-confirm [data-part="file"]')].map((r) => [r.querySelector('.upload-confirm__name').textContent, r.querySelector('.upload-confirm__size').textContent])).toEqual(c.files)
      if (c.total) expect(d.text('[data-part="total-size"]')).toBe(c.total)
      if (c.body) expect(d.text('[data-part="text"]')).toBe(c.body)
      if (c.body) expect(d.text('[data-test="upload-files"] h3')).toBe('待发送内容')
      if (c.devices) expect([...document.querySelectorAll('.upload-confirm__device')].map((e) => [e.textContent.trim(), e.querySelector('input').checked])).toEqual(c.devices.map((n) => [n, true]))
      if (c.empty) expect(d.text('[data-test="upload-files"] .upload-confirm__empty')).toBe(c.empty)
      if (c.noDevices) expect(d.text('[data-test="upload-devices"] .upload-confirm__empty')).toBe(c.noDevices)
      if (c.summary) expect(d.text('[data-part="summary"]')).toBe(c.summary)
      if ('canSend' in c) expect(d.sendButton().disabled).toBe(!c.canSend)
    })
  }

  it('two devices selected, one went offline meanwhile: sends only to the online one', async () => {
    const d = await dialog({ filePaths: ['/f/a.txt'], devices: [{ ...A }, { ...B }] })
    d.state.devices = [{ ...A }, { ...B, status: 'offline' }]
    await settle()
    expect(d.text('[data-part="summary"]')).toBe('已选 1 项内容，1 台设备')
    d.sendButton().click()
    await settle()
    expect(d.confirmed).toEqual([{ filePaths: ['/f/a.txt'], text: '', deviceIds: ['a'] }])
    expect(d.state.modelValue).toBe(false)
  })

  it('sends only to the chosen devices, and choosing none disables the send', async () => {
    const d = await dialog({ filePaths: ['/f/a.txt'] })
    d.q('[data-device-id="a"] input').click()
    await settle()
    d.sendButton().click()
    await settle()
    expect(d.confirmed.map((p) => p.deviceIds)).toEqual([['b']])
    d.state.modelValue = true
    await settle(6)
    // Reopened: every online device is chosen again; the whole-list switch clears them all.
    expect(d.text('[data-action="toggle-all"]')).toBe('取消全选')
    d.q('[data-action="toggle-all"]').click()
    await settle()
    expect(d.sendButton().disabled).toBe(true)
    expect(d.text('[data-action="toggle-all"]')).toBe('全选')
  })

  it('adds picked files once, removes one, clears all, and previews a picture alone', async () => {
    const d = await dialog({ filePaths: ['/f/a.txt', '/f/b.png'] })
    d.q('[data-action="add-files"]').click()
    await settle(6)
    const paths = () => [...document.querySelectorAll('.upload-confirm [data-part="file"]')].map((r) => r.getAttribute('data-path'))
    expect(paths()).toEqual(['/f/a.txt', '/f/b.png', '/f/c.zip'])
    expect(d.text('[data-part="total-size"]')).toBe('3.5 KB')
    d.q('[data-path="/f/b.png"] [data-action="preview"]').click()
    await settle()
    const preview = shell.invokes.find((c) => c.channel === 'open-image-preview').args[0]
    expect(preview).toEqual({ images: [{ url: '/__local/f/b.png', name: 'b.png', filePath: '/f/b.png', type: 'image' }], initialIndex: 0 })
    d.q('[data-path="/f/a.txt"] [data-action="remove"]').click()
    await settle()
    expect(paths()).toEqual(['/f/b.png', '/f/c.zip'])
    d.q('[data-action="clear"]').click()
    await settle()
    expect(paths()).toEqual([])
    expect(d.sendButton().disabled).toBe(true)
  })
})
