// Link metadata for previews: one request per address at a time, answers kept for the page's
// life. A failed request is remembered as the bare address.
export function createLinkMetaService(invoke = (channel, ...args) => window.electron.ipcRenderer.invoke(channel, ...args)) {
  const cache = new Map()
  const running = new Map()

  function fetchLinkMeta(address) {
    if (cache.has(address)) return Promise.resolve(cache.get(address))
    if (running.has(address)) return running.get(address)
    const request = Promise.resolve()
      .then(() => invoke('fetch-link-meta', address))
      .then((reply) => {
        const r = reply && typeof reply === 'object' && reply.success !== false ? reply : null
        if (!r) return { url: address }
        const meta = { url: r.url || address }
        for (const key of ['title', 'description', 'icon', 'image']) if (typeof r[key] === 'string' && r[key]) meta[key] = r[key]
        return meta
      })
      .catch(() => ({ url: address }))
      .then((meta) => {
        cache.set(address, meta)
        running.delete(address)
        return meta
      })
    running.set(address, request)
    return request
  }

  return { fetchLinkMeta, cached: (address) => cache.get(address) }
}

let shared = null

export function fetchLinkMeta(address) {
  if (!shared) shared = createLinkMetaService()
  return shared.fetchLinkMeta(address)
}

export function cachedLinkMeta(address) {
  return shared ? shared.cached(address) : undefined
}
