// Picture sizes learned on load, remembered across pages (the last 500).
const KEY = 'image-dimension-cache'
const KEEP = 500

export function readImageSizes(storage = window.localStorage) {
  try {
    const value = JSON.parse(storage.getItem(KEY) || '{}')
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {}
  } catch {
    return {}
  }
}

export function rememberImageSize(sizes, key, size, storage = window.localStorage) {
  delete sizes[key]
  sizes[key] = size
  const keys = Object.keys(sizes)
  const kept = {}
  for (const k of keys.slice(-KEEP)) kept[k] = sizes[k]
  try {
    storage.setItem(KEY, JSON.stringify(kept))
  } catch {
    // a full page storage only costs the remembered sizes
  }
  return kept
}
