import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import '../src/bridge/install.js'
import SettingsView from '../src/views/settings/SettingsView.vue'
import { firstRunRecord } from '../src/settings/appSettings.js'
import { currentLanguage } from '../src/i18n/language.js'
import { settingsStore } from '../src/settings/settingsStore.js'
import { mount, settle, unmountAll } from './mount.js'
import { recordingShell } from './recording.js'

let shell
beforeEach(() => {
  localStorage.clear()
  currentLanguage.value = 'zh-CN'
  shell = recordingShell()
  shell.answers['get-current-device'] = { name: 'Desk', defaultName: 'Desk' }
  shell.answers['get-app-version'] = { version: '1.0.18', buildDate: '' }
  shell.answers['get-auto-start'] = true
  shell.answers['db:kv:get'] = null
  window.__velmarenShell = shell
  for (const level of ['log', 'error', 'warn']) vi.spyOn(console, level).mockImplementation(() => {})
})
afterEach(() => {
  unmountAll()
  document.body.innerHTML = ''
  delete window.__velmarenShell
})

async function mountAt(query = {}) {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/settings', component: SettingsView }] })
  router.push({ path: '/settings', query })
  await router.isReady()
  const view = mount({ template: '<router-view />' }, {}, { plugins: [router] })
  await new Promise((r) => setTimeout(r, 150))
  await settle()
  return view
}

describe('the settings page', () => {
  it('opens on the query tab, shows every tab and its rows, and the version in the footer', async () => {
    localStorage.setItem('app-settings', JSON.stringify(firstRunRecord({ name: 'Desk' })))
    const view = await mountAt({ tab: 'security' })
    const host = view.host
    expect(host.querySelector('[data-tab-content]').getAttribute('data-tab-content')).toBe('security')
    expect(host.querySelector('[data-field="personal-key-section"]')).not.toBeNull()
    expect(host.querySelector('[data-field="footer-version"]').textContent).toContain('VelMaren v1.0.18')
    const rows = {}
    for (const tab of ['general', 'network', 'files', 'notification', 'security', 'clipboard', 'about']) {
      host.querySelector(`[data-tab="${tab}"]`).click()
      await settle()
      rows[tab] = host.querySelectorAll('.setting-row').length
    }
    expect(rows).toEqual({ general: 5, network: 3, files: 4, notification: 4, security: 3, clipboard: 2, about: 1 })
    expect(host.querySelector('.settings-loading')).toBeNull()
  })

  it('an emptied device name shows the default again, also when the name was the default', async () => {
    localStorage.setItem('app-settings', JSON.stringify(firstRunRecord({ name: 'Desk' })))
    const view = await mountAt({ tab: 'general' })
    const field = view.host.querySelector('input[data-field="device-name"], [data-field="device-name"] input')
    const defaultName = field.value
    expect(defaultName).not.toBe('')
    field.value = ''
    field.dispatchEvent(new Event('input'))
    await settle()
    field.dispatchEvent(new Event('blur'))
    await settle()
    expect(field.value).toBe(defaultName)
  })

  it('the encryption switch opens its warning and a cancel leaves it on without a call', async () => {
    localStorage.setItem('app-settings', JSON.stringify(firstRunRecord({ name: 'Desk' })))
    const view = await mountAt({ tab: 'security' })
    const before = shell.invokes.length
    view.host.querySelector('[data-field="e2e"]').click()
    await settle()
    const dialog = document.querySelector('.e2e-disable-confirm')
    expect(dialog).not.toBeNull()
    dialog.querySelector('[data-action="cancel"]').click()
    await settle()
    expect(shell.invokes.slice(before).map((c) => c.channel)).toEqual([])
    expect(view.host.querySelector('[data-field="e2e"]').classList.contains('is-checked')).toBe(true)
  })

  it('clipboard sync: the privacy warning first; cancel changes nothing, confirm switches it on', async () => {
    localStorage.setItem('app-settings', JSON.stringify(firstRunRecord({ name: 'Desk' })))
    const view = await mountAt({ tab: 'clipboard' })
    const before = shell.invokes.length
    view.host.querySelector('[data-field="clipboard-sync"]').click()
    await settle()
    document.querySelector('.clipboard-sync-confirm [data-action="cancel"]').click()
    await settle()
    expect(shell.invokes.slice(before)).toEqual([])
    view.host.querySelector('[data-field="clipboard-sync"]').click()
    await settle()
    document.querySelector('.clipboard-sync-confirm [data-action="confirm"]').click()
    await settle()
    expect(shell.invokes.slice(before).map((c) => [c.channel, c.args[0]])[0]).toEqual(['set-clipboard-sync', true])
    expect(view.host.querySelector('[data-field="clipboard-file-sync"]')).not.toBeNull()
    expect(JSON.parse(localStorage.getItem('app-settings')).clipboardSync).toBe(true)
  })

  it('a pick of the language shown while the choice is "system" is stored and announced', async () => {
    localStorage.setItem('app-settings', JSON.stringify({ ...firstRunRecord({ name: 'Desk' }), language: 'system' }))
    settingsStore().reload()
    currentLanguage.value = 'system'
    const view = await mountAt({ tab: 'general' })
    // Changes made while the page is still loading are not taken.
    await vi.waitFor(() => expect(view.host.querySelector('.settings-loading')).toBeNull())
    view.host.querySelector('[data-field="language"] .el-select__wrapper').click()
    await settle()
    const english = [...document.querySelectorAll('.settings-language-popper .el-select-dropdown__item')].find((li) => li.textContent.trim() === 'English')
    english.click()
    await settle()
    expect(JSON.parse(localStorage.getItem('app-settings')).language).toBe('en')
    expect(shell.sends.filter((c) => c.channel === 'app-language-updated').map((c) => c.args)).toEqual([['en']])
  })
})
