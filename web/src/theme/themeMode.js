// The same rule as public/themeInit.js, for the page modules (a test holds the two together).
import { THEME_MODE_KEY } from '../settings/storageKeys.js'

export const BACKGROUND = Object.freeze({ dark: '#090b1a', light: '#f8fafc' })

// A secondary window's document in the theme it was given: the dark class, the colour scheme and
// the background behind the page.
export function paintDocumentTheme(theme, doc = document) {
  const name = theme === 'dark' ? 'dark' : 'light'
  const root = doc.documentElement
  root.classList.toggle('dark', name === 'dark')
  root.style.colorScheme = name
  root.style.backgroundColor = BACKGROUND[name]
}

export function normalizeThemeMode(value) {
  return value === 'light' || value === 'dark' || value === 'auto' ? value : 'auto'
}

export function readThemeMode(storage = window.localStorage) {
  return normalizeThemeMode(storage.getItem(THEME_MODE_KEY))
}

export function effectiveTheme(mode, prefersDark) {
  return mode === 'dark' || (mode === 'auto' && prefersDark) ? 'dark' : 'light'
}

const brand = (alpha) => `rgba(0, 102, 255, ${alpha})`
const white = (alpha) => `rgba(255, 255, 255, ${alpha})`
const FONT = "'Space Grotesk', 'Noto Sans SC', 'Noto Sans CJK SC', sans-serif"
const SHARED = {
  '--el-color-primary': '#0066FF',
  '--el-color-primary-dark-2': '#0052CC',
  '--el-border-radius-base': '12px',
  '--el-border-radius-small': '8px',
  '--el-border-radius-round': '20px',
  '--el-border-radius-circle': '100%',
  '--el-font-family': FONT,
}

// The component kit's variables per effective theme, set on the root element.
export const ELEMENT_VARIABLES = Object.freeze({
  dark: {
    ...SHARED,
    '--el-color-primary-light-3': '#3385FF',
    '--el-color-primary-light-5': '#66A3FF',
    '--el-color-primary-light-7': '#99C2FF',
    '--el-color-primary-light-8': '#B3D1FF',
    '--el-color-primary-light-9': '#CCE0FF',
    '--el-bg-color': '#0d1020',
    '--el-bg-color-page': '#090b1a',
    '--el-bg-color-overlay': 'rgba(13, 16, 32, 0.95)',
    '--el-text-color-primary': '#ffffff',
    '--el-text-color-regular': '#e8eaed',
    '--el-text-color-secondary': '#b8bcc4',
    '--el-text-color-placeholder': '#888c94',
    '--el-text-color-disabled': 'rgba(255, 255, 255, 0.3)',
    '--el-border-color': white(0.12),
    '--el-border-color-light': white(0.08),
    '--el-border-color-lighter': white(0.05),
    '--el-border-color-extra-light': white(0.03),
    '--el-fill-color': white(0.06),
    '--el-fill-color-light': white(0.04),
    '--el-fill-color-lighter': white(0.02),
    '--el-fill-color-extra-light': white(0.01),
    '--el-fill-color-dark': white(0.02),
    '--el-fill-color-darker': 'rgba(0, 0, 0, 0.2)',
    '--el-fill-color-blank': 'transparent',
    '--el-mask-color': 'rgba(9, 11, 26, 0.85)',
    '--el-mask-color-extra-light': 'rgba(9, 11, 26, 0.35)',
    '--el-box-shadow': '0 8px 32px 0 rgba(0, 102, 255, 0.15)',
    '--el-box-shadow-light': '0 4px 16px 0 rgba(0, 102, 255, 0.15)',
    '--el-box-shadow-lighter': '0 2px 8px 0 rgba(0, 102, 255, 0.06)',
    '--el-box-shadow-dark': '0 12px 48px 0 rgba(0, 0, 0, 0.4)',
  },
  light: {
    ...SHARED,
    '--el-color-primary-light-3': brand(0.7),
    '--el-color-primary-light-5': brand(0.5),
    '--el-color-primary-light-7': brand(0.3),
    '--el-color-primary-light-8': brand(0.2),
    '--el-color-primary-light-9': brand(0.1),
    '--el-bg-color': '#ffffff',
    '--el-bg-color-page': '#f8fafc',
    '--el-bg-color-overlay': 'rgba(255, 255, 255, 0.95)',
    '--el-text-color-primary': '#1e293b',
    '--el-text-color-regular': '#334155',
    '--el-text-color-secondary': '#64748b',
    '--el-text-color-placeholder': '#94a3b8',
    '--el-text-color-disabled': '#cbd5e1',
    '--el-border-color': '#e2e8f0',
    '--el-border-color-light': '#f1f5f9',
    '--el-border-color-lighter': '#f8fafc',
    '--el-border-color-extra-light': '#fafafa',
    '--el-fill-color': '#f1f5f9',
    '--el-fill-color-light': '#f8fafc',
    '--el-fill-color-lighter': '#fafafa',
    '--el-fill-color-extra-light': '#ffffff',
    '--el-fill-color-dark': '#e2e8f0',
    '--el-fill-color-darker': '#cbd5e1',
    '--el-fill-color-blank': '#ffffff',
    '--el-mask-color': 'rgba(0, 0, 0, 0.5)',
    '--el-mask-color-extra-light': 'rgba(0, 0, 0, 0.1)',
    '--el-box-shadow': '0 4px 6px -1px rgba(0, 0, 0, 0.1), 0 2px 4px -1px rgba(0, 0, 0, 0.06)',
    '--el-box-shadow-light': '0 2px 4px 0 rgba(0, 0, 0, 0.05)',
    '--el-box-shadow-lighter': '0 1px 2px 0 rgba(0, 0, 0, 0.03)',
    '--el-box-shadow-dark': '0 10px 15px -3px rgba(0, 0, 0, 0.1), 0 4px 6px -2px rgba(0, 0, 0, 0.05)',
  },
})
