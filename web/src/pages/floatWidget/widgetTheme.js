// The widget's theme: the mode given, else what the native side injected, else the pages'
// theme mode, else automatic. The window stays transparent in both themes.
import { THEME_MODE_KEY } from '../../settings/storageKeys.js'
import { effectiveTheme } from '../../theme/themeMode.js'

const MODES = ['auto', 'dark', 'light']

export function widgetThemeMode(given, injected, stored) {
  for (const value of [given, injected, stored]) if (MODES.includes(value)) return value
  return 'auto'
}

export function applyWidgetTheme({ given, win = window, doc = document } = {}) {
  const mode = widgetThemeMode(given, win.__FLOAT_WIDGET_THEME__, win.localStorage.getItem(THEME_MODE_KEY))
  const prefersDark = !!(win.matchMedia && win.matchMedia('(prefers-color-scheme: dark)').matches)
  const theme = effectiveTheme(mode, prefersDark)
  const root = doc.documentElement
  root.classList.toggle('dark', theme === 'dark')
  root.dataset.theme = theme
  root.style.colorScheme = mode === 'auto' ? 'light dark' : theme
  root.style.background = 'transparent'
  if (doc.body) doc.body.style.background = 'transparent'
  win.dispatchEvent(new CustomEvent('float-widget-theme-change', { detail: theme }))
  return theme
}

// Keeps the theme current: system changes, the native side's messages and storage changes.
export function followWidgetTheme({ win = window, doc = document, onTheme = () => {} } = {}) {
  const run = (given) => onTheme(applyWidgetTheme({ given, win, doc }))
  const media = win.matchMedia ? win.matchMedia('(prefers-color-scheme: dark)') : null
  const onMedia = () => run()
  const onMessage = (event) => {
    const data = event && event.data
    if (!data || data.type !== 'float-widget-theme-update') return
    const theme = data.theme === 'dark' || data.theme === 'light' ? data.theme : 'auto'
    win.__FLOAT_WIDGET_THEME__ = theme
    run(theme)
  }
  const onStorage = (event) => {
    if (event.key === THEME_MODE_KEY) run()
  }
  if (media && media.addEventListener) media.addEventListener('change', onMedia)
  win.addEventListener('message', onMessage)
  win.addEventListener('storage', onStorage)
  run()
  return () => {
    if (media && media.removeEventListener) media.removeEventListener('change', onMedia)
    win.removeEventListener('message', onMessage)
    win.removeEventListener('storage', onStorage)
  }
}
