// The language of the pages: the user's choice, the language shown, and the translation of the
// Simplified-Chinese source texts. Loaded by every page before the bridge; it talks to the shell
// directly for the one event it needs.
import { computed, ref, watch, watchEffect } from 'vue'
import zhTW from './table/zh-TW.json'
import en from './table/en.json'
import { listen, nativeSend } from '../bridge/nativeShim.js'
import { APP_SETTINGS_KEY } from '../settings/storageKeys.js'
import { settingsStore } from '../settings/settingsStore.js'

export const TRANSLATIONS = Object.freeze({ 'zh-TW': zhTW, en })

export const languageOptions = Object.freeze([
  { value: 'zh-CN', label: '简体中文' },
  { value: 'zh-TW', label: '繁體中文' },
  { value: 'en', label: 'English' },
])

const NORMALISED = {
  zh: 'zh-CN',
  'zh-Hans': 'zh-CN',
  'zh-CN': 'zh-CN',
  'zh-Hant': 'zh-TW',
  'zh-TW': 'zh-TW',
  'zh-HK': 'zh-TW',
  en: 'en',
  'en-US': 'en',
  system: 'system',
}

export function normalizeLanguage(value) {
  if (typeof value !== 'string') return 'system'
  return Object.prototype.hasOwnProperty.call(NORMALISED, value) ? NORMALISED[value] : 'system'
}

export function systemLanguageFrom(preferred) {
  const lower = typeof preferred === 'string' ? preferred.toLowerCase() : ''
  if (lower.includes('tw') || lower.includes('hk') || lower.includes('hant')) return 'zh-TW'
  if (lower.startsWith('zh')) return 'zh-CN'
  return 'en'
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g

export function translate(language, text, params) {
  let shown = text
  if (language !== 'zh-CN') {
    const table = TRANSLATIONS[language]
    const entry = table ? table[text] : undefined
    if (typeof entry === 'string' && entry !== '') shown = entry
  }
  if (params === undefined || params === null || typeof shown !== 'string') return shown
  return shown.replace(PLACEHOLDER, (_, name) => {
    const value = params[name]
    return value === undefined || value === null ? '' : String(value)
  })
}

const systemLanguage = systemLanguageFrom(typeof navigator !== 'undefined' ? navigator.language : '')
export const currentLanguage = ref('system')
export const resolvedLanguage = computed(() =>
  currentLanguage.value === 'system' ? systemLanguage : currentLanguage.value,
)

export function t(text, params) {
  return translate(resolvedLanguage.value, text, params)
}

// The choice is the record's `language` member: what the pages show is what is stored, and
// every pick is stored before it is announced.
export function setLanguage(value) {
  const language = normalizeLanguage(value)
  currentLanguage.value = language
  try {
    settingsStore().set('language', language)
  } catch (error) {
    console.error('[useLanguage] 保存语言设置失败:', error)
  }
  const bridge = typeof window !== 'undefined' ? window.electron : undefined
  if (bridge && bridge.ipcRenderer) bridge.ipcRenderer.send('app-language-updated', language)
  else nativeSend('app-language-updated', [language]).catch(() => {})
}

export function useLanguage() {
  return { currentLanguage, resolvedLanguage, languageOptions, t, setLanguage }
}

function loadStoredChoice() {
  const store = settingsStore()
  if (!store.readable()) console.error('[useLanguage] 加载语言设置失败:', 'unreadable settings record')
  else if (store.present()) currentLanguage.value = normalizeLanguage(store.get('language'))
  // Any writer of the record, in this window or another (through the storage event), changes the
  // language shown; a record without one leaves the choice as it is.
  watch(
    () => store.record.language,
    (language) => {
      if (language !== undefined && language !== null && language !== '') currentLanguage.value = normalizeLanguage(language)
    },
    { flush: 'sync' },
  )
}

function followOtherWindows() {
  listen('app-language-updated', (payload) => {
    if (payload !== undefined && payload !== null && payload !== '') currentLanguage.value = normalizeLanguage(payload)
  }).catch(() => {
    // Without a shell (a plain browser) only the storage notification keeps windows in step.
  })
  // The store follows the record itself; an unreadable value is only logged here.
  window.addEventListener('storage', (event) => {
    if (event.key !== APP_SETTINGS_KEY || event.newValue === null) return
    try {
      JSON.parse(event.newValue)
    } catch (error) {
      console.error('[useLanguage] 响应 storage 事件失败:', error)
    }
  })
}

// The document says which language it is in, for assistive technology and the engine's own
// text handling.
function labelDocument() {
  if (typeof document === 'undefined') return
  watchEffect(() => {
    document.documentElement.lang = resolvedLanguage.value
  })
}

loadStoredChoice()
followOtherWindows()
labelDocument()
