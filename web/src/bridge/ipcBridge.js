// window.electron.ipcRenderer, window.__triggerCompatEvent and window.api: the one object through
// which page code reaches the native channels. The shell side of it is described in
// nativeShim.js.
import { listen, nativeInvoke, nativeSend } from './nativeShim.js'
import { droppedPathFor, openFileDialog } from './shellFacilities.js'
import { pageServices } from './pageServices.js'

export const SHELL_IDENTITY = 'velmaren-qt-shell'
const EVENT = Object.freeze({ sender: SHELL_IDENTITY })

function asPathList(result) {
  if (Array.isArray(result)) return result.filter((p) => typeof p === 'string' && p)
  if (typeof result === 'string' && result) return [result]
  return []
}

async function selectFiles() {
  const paths = asPathList(await openFileDialog({ title: pageServices.translate('选择要传输的文件'), multiple: true, directory: false }))
  return { canceled: paths.length === 0, filePaths: paths }
}

async function selectDirectory() {
  const paths = asPathList(await openFileDialog({ title: pageServices.translate('存储位置'), multiple: false, directory: true }))
  return paths.length === 0 ? { canceled: true, filePaths: [] } : { canceled: false, filePaths: [paths[0]] }
}

async function checkForUpdate() {
  try {
    const result = await pageServices.checkForUpdate({ silent: false })
    return result && result.hasUpdate ? { hasUpdate: true, version: String(result.version ?? '') } : { hasUpdate: false }
  } catch (error) {
    console.error('[Bridge] update check failed:', error)
    return { hasUpdate: false }
  }
}

export function createIpcRenderer() {
  // event name -> [{ listener, pending: Promise<cancel function | null> }], in `on` order
  const registry = new Map()

  function invoke(channel, ...args) {
    switch (channel) {
      case 'check-for-update':
        return checkForUpdate()
      case 'select-files':
        return selectFiles()
      case 'select-directory':
        return selectDirectory()
      case 'update-bound-devices':
        try {
          pageServices.menuSetBoundDevices(args[0])
        } catch (error) {
          console.error('[Bridge] menu update failed:', error)
        }
        return nativeInvoke(channel, args)
      case 'video:get-meta':
        return Promise.resolve(pageServices.videoMeta(args[0]))
      default:
        return nativeInvoke(channel, args)
    }
  }

  function forward(channel, args) {
    nativeSend(channel, args).catch((error) => console.error(`[Bridge] send "${channel}" failed:`, error))
  }

  function runService(name, fn) {
    Promise.resolve()
      .then(fn)
      .catch((error) => console.error(`[Bridge] ${name} failed:`, error))
  }

  function send(channel, ...args) {
    try {
      switch (channel) {
        case 'menu-update-recent-transfers':
          runService('menu update', () => pageServices.menuSetRecentTransfers(args[0]))
          return
        case 'app-language-updated':
          runService('menu rebuild', () => pageServices.menuRebuild())
          forward(channel, args)
          return
        case 'check-for-updates': {
          const silent = !!args[0] && typeof args[0] === 'object' && args[0].isSilent === true
          runService('update check', () => pageServices.runUpdateCheck({ silent }))
          return
        }
        case 'download-update':
          runService('update download', () => pageServices.downloadUpdate())
          return
        case 'install-update':
          runService('update install', () => pageServices.installUpdate())
          return
        default:
          forward(channel, args)
      }
    } catch (error) {
      console.error(`[Bridge] send "${channel}" failed:`, error)
    }
  }

  function on(event, listener) {
    try {
      const pending = listen(event, (payload) => listener(EVENT, payload)).catch((error) => {
        console.error(`[Bridge] subscribing to "${event}" failed:`, error)
        return null
      })
      if (!registry.has(event)) registry.set(event, [])
      registry.get(event).push({ listener, pending })
    } catch (error) {
      console.error(`[Bridge] subscribing to "${event}" failed:`, error)
    }
  }

  function cancel(event, entry) {
    entry.pending
      .then((unlisten) => {
        if (typeof unlisten === 'function') unlisten()
      })
      .catch((error) => console.error(`[Bridge] unsubscribing from "${event}" failed:`, error))
  }

  function removeListener(event, listener) {
    const entries = registry.get(event)
    if (!entries) return
    const kept = []
    for (const entry of entries) {
      if (entry.listener === listener) cancel(event, entry)
      else kept.push(entry)
    }
    if (kept.length) registry.set(event, kept)
    else registry.delete(event)
  }

  function removeAllListeners(event) {
    const entries = registry.get(event)
    if (!entries) return
    registry.delete(event)
    for (const entry of entries) cancel(event, entry)
  }

  // Page-local events: only this page's listeners, synchronously, in registration order.
  function triggerCompatEvent(event, payload) {
    const entries = registry.get(event)
    if (!entries) return
    for (const { listener } of [...entries]) {
      try {
        listener(EVENT, payload)
      } catch (error) {
        console.error(`[Bridge] listener of "${event}" failed:`, error)
      }
    }
  }

  return {
    ipcRenderer: { invoke, send, on, removeListener, removeAllListeners },
    triggerCompatEvent,
    registry,
  }
}

export function getPathForFile(file) {
  if (!file) return ''
  if (typeof file.path === 'string' && file.path) return file.path
  if (typeof file.webkitRelativePath === 'string' && file.webkitRelativePath) return file.webkitRelativePath
  return droppedPathFor(file.name, file)
}

export function installBridge(target = window) {
  const { ipcRenderer, triggerCompatEvent } = createIpcRenderer()
  target.electron = {
    ipcRenderer,
    process: {
      versions: Object.freeze({
        chrome: 'system-webview',
        v8: 'system-webview',
        electron: SHELL_IDENTITY,
        node: SHELL_IDENTITY,
      }),
    },
  }
  target.__triggerCompatEvent = triggerCompatEvent
  target.api = { getPathForFile }
  return target.electron
}
