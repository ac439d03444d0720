// The about window's version line and the messages it answers.
export const DEFAULT_VERSION = '1.0.0'
export const DEFAULT_BUILD_DATE = '20260907'

export function versionLine(t, version, buildDate) {
  const base = `${t('版本')} ${version || DEFAULT_VERSION}`
  return buildDate ? `${base} (Build ${buildDate})` : base
}

// The reply of "get-app-version": its version, and its build date only when it has one.
export function versionFrom(reply) {
  const r = reply && typeof reply === 'object' ? reply : {}
  const version = typeof r.version === 'string' && r.version ? r.version : DEFAULT_VERSION
  const buildDate = typeof r.buildDate === 'string' ? r.buildDate : ''
  return { version, buildDate }
}

export const isWindowsPlatform = (nav = navigator) => /win/i.test(String(nav.platform || nav.userAgent || ''))

// A press on anything but a link, button, image or a "no-drag" element moves the window.
export const startsWindowDrag = (target) =>
  !(target && target.closest && target.closest('a, button, img, .no-drag'))
