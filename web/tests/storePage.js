// The page the store tests run in: empty storage, Simplified Chinese, notification ids from the
// start, the clock stopped at `now`, a quiet console and no Notification API; after each test the
// clock runs again and the document is empty.
import { afterEach, beforeEach, vi } from 'vitest'
import { currentLanguage } from '../src/i18n/language.js'
import { resetNotificationIds } from '../src/services/notifications.js'

export function useStorePage(now) {
  beforeEach(() => {
    localStorage.clear()
    currentLanguage.value = 'zh-CN'
    resetNotificationIds()
    vi.useFakeTimers({ now })
    for (const level of ['log', 'warn', 'error']) vi.spyOn(console, level).mockImplementation(() => {})
    window.Notification = undefined
  })
  afterEach(() => {
    vi.useRealTimers()
    vi.restoreAllMocks()
    document.body.innerHTML = ''
  })
}
