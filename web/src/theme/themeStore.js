// The main window's theme: one instance shared by every view of that window.
import { ref, watch } from 'vue'
import { THEME_MODE_KEY } from '../settings/storageKeys.js'
import { BACKGROUND, ELEMENT_VARIABLES, effectiveTheme, normalizeThemeMode, readThemeMode } from './themeMode.js'

const DARK_QUERY = '(prefers-color-scheme: dark)'

export function createThemeStore({
  storage = window.localStorage,
  media = window.matchMedia ? window.matchMedia(DARK_QUERY) : null,
  invoke = (channel, ...args) => window.electron.ipcRenderer.invoke(channel, ...args),
  doc = document,
} = {}) {
  const themeMode = ref(readThemeMode(storage))
  const currentTheme = ref('dark')

  function apply(theme, mode) {
    console.log('[ThemeStore] Applying theme:', theme, mode)
    const root = doc.documentElement
    root.classList.toggle('dark', theme === 'dark')
    root.style.colorScheme = mode === 'auto' ? 'light dark' : theme
    root.style.backgroundColor = BACKGROUND[theme]
    if (doc.body) doc.body.style.backgroundColor = BACKGROUND[theme]
    Promise.resolve()
      .then(() => invoke('set-native-theme', mode === 'auto' ? 'system' : theme))
      .catch(() => {})
    for (const [name, value] of Object.entries(ELEMENT_VARIABLES[theme])) root.style.setProperty(name, value)
    currentTheme.value = theme
    console.log('[ThemeStore] Current classList:', root.className)
  }

  function update() {
    console.log('[ThemeStore] Updating theme, mode:', themeMode.value)
    apply(effectiveTheme(themeMode.value, !!(media && media.matches)), themeMode.value)
  }

  watch(themeMode, (mode) => {
    console.log('[ThemeStore] Theme mode changed to:', mode)
    storage.setItem(THEME_MODE_KEY, mode)
    update()
  }, { flush: 'sync' })

  if (media && typeof media.addEventListener === 'function') {
    media.addEventListener('change', () => {
      if (themeMode.value === 'auto') update()
    })
  }

  update()

  return {
    themeMode,
    currentTheme,
    setThemeMode(mode) {
      themeMode.value = normalizeThemeMode(mode)
    },
  }
}

let shared = null

export function useThemeStore() {
  if (!shared) shared = createThemeStore()
  return shared
}
