// The details window's theme: the stored mode before the first draw, the message's theme after.
import { BACKGROUND, effectiveTheme, readThemeMode } from '../../theme/themeMode.js'

export function applyDetailsTheme(theme, doc = document) {
  const root = doc.documentElement
  root.classList.toggle('dark', theme === 'dark')
  root.style.colorScheme = theme
  root.style.backgroundColor = BACKGROUND[theme]
  if (doc.body) doc.body.style.backgroundColor = BACKGROUND[theme]
}

export function applyStoredTheme(storage = window.localStorage, media = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null) {
  applyDetailsTheme(effectiveTheme(readThemeMode(storage), !!(media && media.matches)))
}
