import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { h } from 'vue'
import '../src/bridge/install.js'
import PasteConfirmDialog from '../src/components/clipboard/PasteConfirmDialog.vue'
import { usePasteConfirm } from '../src/components/clipboard/usePasteConfirm.js'
import { currentLanguage } from '../src/i18n/language.js'
import { mount, settle, unmountAll } from './mount.js'
import { recordingShell } from './recording.js'

beforeEach(() => {
  currentLanguage.value = 'zh-CN'
  window.__velmarenShell = recordingShell()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  unmountAll()
  document.body.innerHTML = ''
  delete window.__velmarenShell
  currentLanguage.value = 'system'
})

// The dialog bound the way its callers bind it: confirm to onOk, closed to onClose.
function mountWithConfirm() {
  const paste = usePasteConfirm()
  const view = mount({
    setup: () => () =>
      h(PasteConfirmDialog, {
        modelValue: paste.visible.value,
        data: paste.data.value,
        'onUpdate:modelValue': (v) => (paste.visible.value = v),
        onConfirm: paste.onOk,
        onClosed: paste.onClose,
      }),
  })
  return { paste, view }
}

describe('the paste confirmation dialog', () => {
  it('shows a pasted text only as text, faded when long, with the device and its state', async () => {
    const { paste } = mountWithConfirm()
    const text = '<img src=x onerror="window.__x=1">' + 'a'.repeat(100)
    const answer = paste.show({ type: 'text', text, device: { name: 'Phone', status: 'offline' } })
    await settle()
    const body = document.querySelector('.paste-confirm__text')
    expect(body.textContent).toBe(text)
    expect(body.classList.contains('paste-confirm__text--fade')).toBe(true)
    expect(document.querySelector('.paste-confirm img[src="x"]')).toBeNull()
    expect(document.querySelector('.paste-confirm__subtitle').textContent.trim()).toBe(`${[...text].length} 个字符`)
    expect(document.querySelector('.paste-confirm__device-name').textContent).toBe('Phone')
    expect(document.querySelector('.paste-confirm__status').textContent).toBe('离线')
    document.querySelector('.paste-confirm [data-action="confirm"]').click()
    await expect(answer).resolves.toBe(true)
  })

  it('files: one row each, an image as its thumbnail; cancelling resolves false', async () => {
    const { paste } = mountWithConfirm()
    const answer = paste.show({ type: 'files', filePaths: ['/home/u/a photo.png', '/home/u/notes#1.txt'] })
    await settle()
    const rows = [...document.querySelectorAll('.paste-confirm__file')]
    expect(rows.map((r) => r.querySelector('.paste-confirm__file-name').textContent)).toEqual(['a photo.png', 'notes#1.txt'])
    expect(rows[0].querySelector('.paste-confirm__thumb').getAttribute('src')).toBe('/__local/home/u/a%20photo.png')
    expect(rows[1].querySelector('.paste-confirm__thumb')).toBeNull()
    document.querySelector('.paste-confirm [data-action="cancel"]').click()
    await settle()
    expect(paste.visible.value).toBe(false)
    // "closed" comes once the dialog's leave transition has run.
    await vi.waitFor(async () => expect(await Promise.race([answer, Promise.resolve('open')])).toBe(false), { timeout: 3000 })
  })
})
