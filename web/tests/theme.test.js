import { beforeEach, describe, expect, it, vi } from 'vitest'
import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { createThemeStore } from '../src/theme/themeStore.js'
import { ELEMENT_VARIABLES } from '../src/theme/themeMode.js'

const themeInit = readFileSync(resolve(__dirname, '../public/themeInit.js'), 'utf8')

function fakeMedia(matches) {
  const listeners = []
  return {
    matches,
    addEventListener: (_, fn) => listeners.push(fn),
    set(value) {
      this.matches = value
      for (const fn of listeners) fn({ matches: value })
    },
  }
}

function resetRoot() {
  const root = document.documentElement
  root.className = ''
  root.removeAttribute('style')
  document.body.removeAttribute('style')
}

beforeEach(() => {
  localStorage.clear()
  resetRoot()
  vi.spyOn(console, 'log').mockImplementation(() => {})
})

// The stored mode and the system preference, and what both the early script and the store must
// make of them. Guards a window that opens in a theme other than the main window's.
const cases = [
  { stored: 'dark', systemDark: false, dark: true, scheme: 'dark', bg: '#090b1a', native: 'dark' },
  { stored: 'light', systemDark: true, dark: false, scheme: 'light', bg: '#f8fafc', native: 'light' },
  { stored: 'auto', systemDark: true, dark: true, scheme: 'light dark', bg: '#090b1a', native: 'system' },
  { stored: 'auto', systemDark: false, dark: false, scheme: 'light dark', bg: '#f8fafc', native: 'system' },
  { stored: null, systemDark: true, dark: true, scheme: 'light dark', bg: '#090b1a', native: 'system' },
  { stored: 'blue', systemDark: false, dark: false, scheme: 'light dark', bg: '#f8fafc', native: 'system' },
]

const rgb = (hex) => `rgb(${parseInt(hex.slice(1, 3), 16)}, ${parseInt(hex.slice(3, 5), 16)}, ${parseInt(hex.slice(5, 7), 16)})`
const sameColour = (actual, hex) => expect([hex, rgb(hex)]).toContain(actual)

describe('early theme script', () => {
  for (const c of cases) {
    it(`mode ${c.stored}, system ${c.systemDark ? 'dark' : 'light'}`, () => {
      if (c.stored !== null) localStorage.setItem('theme-mode', c.stored)
      window.matchMedia = () => fakeMedia(c.systemDark)
      new Function(themeInit)()
      const root = document.documentElement
      expect(root.classList.contains('dark')).toBe(c.dark)
      expect(root.style.colorScheme).toBe(c.scheme)
      sameColour(root.style.backgroundColor, c.bg)
    })
  }
  it('leaves the document alone when the preference cannot be read', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    window.matchMedia = () => { throw new Error('no media queries') }
    new Function(themeInit)()
    expect(document.documentElement.className).toBe('')
    expect(error).toHaveBeenCalled()
  })
})

describe('ThemeStore', () => {
  for (const c of cases) {
    it(`mode ${c.stored}, system ${c.systemDark ? 'dark' : 'light'}`, async () => {
      if (c.stored !== null) localStorage.setItem('theme-mode', c.stored)
      const native = []
      const store = createThemeStore({ media: fakeMedia(c.systemDark), invoke: async (...a) => native.push(a) })
      await Promise.resolve()
      const root = document.documentElement
      const theme = c.dark ? 'dark' : 'light'
      expect(store.themeMode.value).toBe(c.stored === 'dark' || c.stored === 'light' ? c.stored : 'auto')
      expect(store.currentTheme.value).toBe(theme)
      expect(root.classList.contains('dark')).toBe(c.dark)
      expect(root.style.colorScheme).toBe(c.scheme)
      sameColour(document.body.style.backgroundColor, c.bg)
      expect(root.style.getPropertyValue('--el-bg-color')).toBe(ELEMENT_VARIABLES[theme]['--el-bg-color'])
      expect(root.style.getPropertyValue('--el-text-color-primary')).toBe(ELEMENT_VARIABLES[theme]['--el-text-color-primary'])
      expect(native).toEqual([['set-native-theme', c.native]])
    })
  }

  it('stores a chosen mode and tells the native side', async () => {
    const native = []
    const store = createThemeStore({ media: fakeMedia(false), invoke: async (...a) => native.push(a) })
    store.setThemeMode('dark')
    await Promise.resolve()
    expect(localStorage.getItem('theme-mode')).toBe('dark')
    expect(document.documentElement.classList.contains('dark')).toBe(true)
    store.setThemeMode('auto')
    await Promise.resolve()
    expect(localStorage.getItem('theme-mode')).toBe('auto')
    expect(native.map((n) => n[1])).toEqual(['system', 'dark', 'system'])
  })

  it('follows the system in auto without a reload, and only in auto', async () => {
    const media = fakeMedia(true)
    const store = createThemeStore({ media, invoke: async () => {} })
    expect(document.documentElement.classList.contains('dark')).toBe(true)
    media.set(false)
    expect(document.documentElement.classList.contains('dark')).toBe(false)
    store.setThemeMode('dark')
    media.set(false)
    expect(document.documentElement.classList.contains('dark')).toBe(true)
  })

  it('ignores a failing native theme call', async () => {
    const store = createThemeStore({ media: fakeMedia(false), invoke: async () => { throw 'no window' } })
    await new Promise((r) => setTimeout(r, 0))
    expect(store.currentTheme.value).toBe('light')
  })
})
