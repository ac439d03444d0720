// The update check of the main window over the shell's updater: check, download with progress,
// install and restart, each step raised in the page as "updater-status".
import { callFacility, listen } from '../bridge/nativeShim.js'
import { readSettings } from '../settings/appSettings.js'

export const UPDATER_STATUS_EVENT = 'updater-status'
export const DOWNLOAD_PROGRESS_EVENT = 'updater-download-progress'
export const LAST_CHECK_KEY = 'last-update-check-time'
export const SKIPPED_VERSION_KEY = 'skipped-version'

export function updaterPlatform(userAgent) {
  const agent = String(userAgent || '').toLowerCase()
  if (agent.includes('mac')) return 'mac-qelt'
  if (agent.includes('win')) return 'windows-qelt'
  return 'linux-qelt'
}

export function updaterLanguageCode(language, preferred) {
  let code = typeof language === 'string' && language ? language : 'system'
  if (code === 'system') {
    const p = String(preferred || '').toLowerCase()
    if (p.includes('tw') || p.includes('hk') || p.includes('hant')) code = 'zh-Hant'
    else if (p.startsWith('zh')) code = 'zh-Hans'
    else code = 'en'
  }
  if (['zh-CN', 'zh', 'zh-Hans'].includes(code)) return 'zh-Hans'
  if (['zh-TW', 'zh-HK', 'zh-Hant'].includes(code)) return 'zh-Hant'
  return 'en'
}

function storedLanguage(storage) {
  try {
    const text = storage.getItem('app-settings')
    if (text === null) return 'system'
    const record = JSON.parse(text)
    return record && typeof record.language === 'string' ? record.language : 'system'
  } catch (error) {
    console.error('[Compat] Failed to read app language settings:', error)
    return 'system'
  }
}

export function updaterTarget({ userAgent = navigator.userAgent, preferred = navigator.language, storage = window.localStorage } = {}) {
  return `${updaterPlatform(userAgent)}&lang=${updaterLanguageCode(storedLanguage(storage), preferred)}`
}

// "v1.2.10" > "1.2.9"; parts that are not numbers count as 0, missing parts as 0.
export function compareVersions(a, b) {
  const parts = (v) => String(v ?? '').replace(/^[vV]/, '').split('.').map((p) => (/^\d+$/.test(p.trim()) ? Number(p) : 0))
  const x = parts(a)
  const y = parts(b)
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] || 0) - (y[i] || 0)
    if (d !== 0) return d > 0 ? 1 : -1
  }
  return 0
}

const messageOf = (error) => (error && typeof error === 'object' && 'message' in error ? String(error.message) : String(error))

export function createUpdateService({
  call = callFacility,
  subscribe = listen,
  raise = (payload) => window.__triggerCompatEvent(UPDATER_STATUS_EVENT, payload),
  target = () => updaterTarget(),
} = {}) {
  let found = null

  async function checkForUpdate({ silent = false } = {}) {
    const isSilent = !!silent
    raise({ status: 'checking', isSilent })
    const targetText = target()
    console.log('[Updater] Checking for update using custom target platform:', targetText)
    try {
      const update = await call('updater:check', { target: targetText })
      if (update && update.version) {
        found = update
        raise({ status: 'available', version: update.version, notes: update.notes ?? update.body ?? '', isSilent })
        return { hasUpdate: true, version: update.version }
      }
      found = null
      raise({ status: 'not-available', isSilent })
      return { hasUpdate: false }
    } catch (error) {
      console.error('[Updater] Failed to check for update:', error)
      raise({ status: 'error', message: messageOf(error), isSilent })
      return { hasUpdate: false }
    }
  }

  async function downloadUpdate() {
    if (!found) {
      raise({ status: 'error', message: 'No update available to download.' })
      return
    }
    const version = found.version
    let total = 0
    let received = 0
    let finished = false
    raise({ status: 'downloading', percent: 0 })
    const onProgress = (event) => {
      if (!event || typeof event !== 'object') return
      if (event.event === 'started') {
        total = Number(event.contentLength) > 0 ? Number(event.contentLength) : 0
        received = 0
        raise({ status: 'downloading', percent: 0 })
      } else if (event.event === 'progress') {
        if (Number(event.contentLength) > 0) total = Number(event.contentLength)
        received += Number(event.chunkLength) || 0
        const percent = total > 0 ? Math.min(99, Math.max(0, Math.round((received / total) * 100))) : 0
        raise({ status: 'downloading', percent })
      } else if (event.event === 'finished' && !finished) {
        finished = true
        raise({ status: 'downloaded', version })
      }
    }
    let unlisten = null
    try {
      unlisten = await subscribe(DOWNLOAD_PROGRESS_EVENT, onProgress)
      await call('updater:download', {})
      if (!finished) {
        finished = true
        raise({ status: 'downloaded', version })
      }
    } catch (error) {
      console.error('[Updater] Failed to download update:', error)
      raise({ status: 'error', message: messageOf(error) })
    } finally {
      if (typeof unlisten === 'function') unlisten()
    }
  }

  // The shell checks the download's signature, puts it in place and restarts the program.
  async function installUpdate() {
    if (!found) return
    try {
      await call('updater:install', {})
    } catch (error) {
      console.error('[Updater] Failed to install/relaunch app:', error)
      raise({ status: 'error', message: messageOf(error) })
    }
  }

  return { checkForUpdate, downloadUpdate, installUpdate, foundUpdate: () => found }
}

export function autoUpdateEnabled(storage = window.localStorage) {
  const record = readSettings(storage)
  return !!record && record.autoUpdate === true
}
