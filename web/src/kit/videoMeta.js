// "video:get-meta" answered inside the page: a thumbnail, the duration and the size of a local
// video, taken from one frame in a hidden video element and cached in the web view's indexed
// database under the file's path, modification time and size.
import { nativeInvoke } from '../bridge/nativeShim.js'
import { localFileUrl } from '../bridge/shellFacilities.js'

export const CACHE_DB = 'video-meta-cache'
export const CACHE_VERSION = 2
const STORE = 'meta'

// A video that neither loads nor fails would otherwise hold its card and its key forever.
export const EXTRACTION_TIME_LIMIT_MS = 15_000

export function createIndexedDbCache(factory = typeof indexedDB !== 'undefined' ? indexedDB : null) {
  let opening = null

  function open() {
    if (opening) return opening
    opening = new Promise((resolve, reject) => {
      if (!factory) return reject(new Error('no indexed database'))
      const request = factory.open(CACHE_DB, CACHE_VERSION)
      request.onupgradeneeded = () => {
        const db = request.result
        if (db.objectStoreNames.contains(STORE)) db.deleteObjectStore(STORE)
        db.createObjectStore(STORE)
      }
      request.onsuccess = () => {
        const db = request.result
        // Another page upgrades the database: let it, and open anew on the next use.
        db.onversionchange = () => {
          db.close()
          opening = null
        }
        resolve(db)
      }
      request.onerror = () => reject(request.error)
      request.onblocked = () => reject(new Error('video metadata cache blocked'))
    }).catch((error) => {
      opening = null
      throw error
    })
    return opening
  }

  function run(mode, step) {
    return open().then(
      (db) =>
        new Promise((resolve, reject) => {
          const request = step(db.transaction(STORE, mode).objectStore(STORE))
          request.onsuccess = () => resolve(request.result)
          request.onerror = () => reject(request.error)
        }),
    )
  }

  return {
    get: (key) => run('readonly', (store) => store.get(key)),
    put: (key, value) => run('readwrite', (store) => store.put(value, key)),
  }
}

export function extractVideoFrame(path, { timeoutMs = EXTRACTION_TIME_LIMIT_MS, doc = document } = {}) {
  return new Promise((resolve) => {
    const url = localFileUrl(path)
    console.log('[VideoMeta] Starting extraction for:', path)
    console.log('[VideoMeta] Asset URL:', url)
    const video = doc.createElement('video')
    video.muted = true
    video.crossOrigin = 'anonymous'
    video.preload = 'auto'
    Object.assign(video.style, {
      position: 'fixed',
      left: '-9999px',
      top: '-9999px',
      width: '100px',
      height: '100px',
      opacity: '0',
      pointerEvents: 'none',
    })
    let settled = false
    const timer = setTimeout(() => {
      console.warn('[VideoMeta] Extraction timed out for:', path)
      finish(null)
    }, timeoutMs)

    function finish(result) {
      if (settled) return
      settled = true
      clearTimeout(timer)
      video.removeAttribute('src')
      video.remove()
      resolve(result)
    }

    video.addEventListener('loadedmetadata', () => {
      console.log('[VideoMeta] Metadata loaded. Duration:', video.duration, 'Size:', video.videoWidth, 'x', video.videoHeight)
      const duration = Number.isFinite(video.duration) ? video.duration : 0
      video.currentTime = Math.min(0.5, duration * 0.05)
    })
    video.addEventListener('seeked', () => {
      console.log('[VideoMeta] Seek completed. Drawing to canvas...')
      requestAnimationFrame(() =>
        setTimeout(() => {
          if (settled) return
          finish(drawFrame(video, doc))
        }, 120),
      )
    })
    video.addEventListener('error', (event) => {
      console.error('[VideoMeta] Failed to load video for thumbnail extraction. Path:', path, 'Error event:', event)
      finish(null)
    })
    doc.body.appendChild(video)
    video.src = url
    video.load()
  })
}

export function thumbnailSize(videoWidth, videoHeight) {
  if (!videoWidth) return { width: 320, height: 240 }
  const width = Math.min(320, videoWidth)
  return { width, height: Math.round((width * videoHeight) / videoWidth) }
}

function drawFrame(video, doc) {
  const { width, height } = thumbnailSize(video.videoWidth, video.videoHeight)
  const canvas = doc.createElement('canvas')
  canvas.width = width
  canvas.height = height
  const context = canvas.getContext('2d')
  if (!context) {
    console.warn('[VideoMeta] Failed to get canvas 2d context')
    return null
  }
  try {
    context.drawImage(video, 0, 0, width, height)
    const thumbnailUrl = canvas.toDataURL('image/jpeg', 0.85)
    console.log('[VideoMeta] Extraction succeeded. Base64 length:', thumbnailUrl.length)
    return { thumbnailUrl, durationMs: video.duration * 1000, width: video.videoWidth, height: video.videoHeight }
  } catch (error) {
    console.warn('[VideoMeta] Failed to draw video frame to canvas:', error)
    return null
  }
}

export function createVideoMetaService({
  fileStat = (path) => nativeInvoke('get-file-stat', [path]),
  saveToDatabase = (record) => window.electron.ipcRenderer.invoke('db:files:update', record),
  cache = createIndexedDbCache(),
  extract = extractVideoFrame,
} = {}) {
  const running = new Map() // cache key -> promise of VideoMeta | null

  return async function videoMeta(path) {
    console.log('[ipcCompat] video:get-meta called with:', path)
    if (!path) return null
    let size = 0
    let mtime = 0
    try {
      const stat = await fileStat(path)
      console.log('[ipcCompat] get-file-stat returned:', stat)
      size = (stat && stat.size) || 0
      mtime = (stat && stat.mtime) || 0
    } catch (error) {
      console.error('[ipcCompat] Failed to get file stat for video cache key:', error)
    }
    const key = `${path}:${mtime}:${size}`
    console.log('[ipcCompat] Cache key:', key)
    try {
      const cached = await cache.get(key)
      if (cached) {
        console.log('[ipcCompat] Cache hit for video meta!')
        return cached
      }
    } catch {
      // An unreadable cache counts as a miss.
    }
    if (running.has(key)) return running.get(key)
    const extraction = Promise.resolve()
      .then(() => extract(path))
      .then(async (meta) => {
        if (!meta) return null
        console.log('[ipcCompat] Extracted video meta successfully, caching and saving to DB...')
        try {
          await cache.put(key, meta)
        } catch (error) {
          console.error('Failed to save video metadata cache to IndexedDB:', error)
        }
        Promise.resolve()
          .then(() =>
            saveToDatabase({ path, width: meta.width, height: meta.height, durationMs: meta.durationMs, thumbnailPath: meta.thumbnailUrl, type: 'video' }),
          )
          .catch((error) => console.error('[ipcCompat] Failed to save media metadata to SQLite:', error))
        return meta
      })
      .catch(() => null)
      .finally(() => {
        if (running.get(key) === extraction) running.delete(key)
      })
    running.set(key, extraction)
    return extraction
  }
}
