// The application-wide events of the main window and what each one does. Names marked once
// replace any earlier listener of this page, so a reload leaves one.
import { withStamp } from '../../../views/navigation.js'
import { setPendingSharePaths, setPendingUploadPaths } from '../../../views/dashboard/pendingPaths.js'

const TRAY_ROUTES = {
  share: (go) => go('/', withStamp({ action: 'share' })),
  favorites: (go) => go('/', withStamp({ action: 'favorites' })),
  history: (go) => go('/history', withStamp()),
  devices: (go) => go('/devices'),
  settings: (go) => go('/settings'),
}

export function subscribeShellEvents({ ipc, navigate, openExternalShare, requestQuit, checkForUpdate, seams, theme }) {
  const handlers = [
    ['menu-navigate', true, (p) => p && p.path && navigate(p.path, p.query || {})],
    ['menu-files-selected', true, (p) => {
      setPendingUploadPaths(p && p.filePaths)
      navigate('/', withStamp({ action: 'upload' }))
    }],
    ['menu-files-share-selected', true, (p) => {
      setPendingSharePaths(p && p.filePaths)
      navigate('/', withStamp({ action: 'share' }))
    }],
    ['menu-show-about', true, () => {
      ipc.invoke('show-about-dialog', { theme: theme() }).catch(() => {})
    }],
    ['on-external-file-share', true, (paths) => openExternalShare(Array.isArray(paths) ? paths : [])],
    ['confirm-quit-request', true, () => requestQuit()],
    ['play-notification-sound', true, () => {
      Promise.resolve()
        .then(() => seams.playChime())
        .catch((error) => console.error('Failed to play sound:', error))
    }],
    ['pair-request-received', false, (p) => seams.onPairRequest(p)],
    ['share-download-request', true, (p) => seams.onShareDownloadRequest(p)],
    ['navigate-to-chat', false, (p) => navigate('/chat', withStamp({ deviceId: p && p.deviceId }))],
    ['chat-search-goto', true, (p) => navigate('/chat', withStamp({ deviceId: p && p.deviceId, msgId: p && p.msgId }))],
    ['navigate-to-history', false, (p) => navigate('/history', withStamp(p && p.transferId ? { transferId: p.transferId } : {}))],
    ['navigate-to-dashboard', false, (p) =>
      navigate('/', withStamp(p && p.deviceId ? { action: 'select-device', deviceId: p.deviceId } : { action: 'select-device' }))],
    ['tray-open-chat', false, (id) => navigate('/chat', withStamp({ deviceId: id }))],
    ['tray-action', false, (action) => {
      if (action === 'check-update') return checkForUpdate(false)
      const route = TRAY_ROUTES[action]
      if (route) route(navigate)
    }],
  ]
  const added = []
  for (const [name, once, reaction] of handlers) {
    if (once) ipc.removeAllListeners(name)
    const listener = (_event, payload) => {
      try {
        reaction(payload)
      } catch (error) {
        console.error(`[App] Handling "${name}" failed:`, error)
      }
    }
    ipc.on(name, listener)
    added.push([name, listener])
  }
  return () => {
    for (const [name, listener] of added) ipc.removeListener(name, listener)
  }
}
