// The size and the duration badge of a video card.
export function cardSize(meta, { fullSize = false, maxWidth = 260, maxHeight = 320 } = {}) {
  if (fullSize) return { width: '100%', height: '100%' }
  const width = meta && meta.width
  const height = meta && meta.height
  if (!width || !height) return { width: '200px', height: '150px' }
  const scale = Math.min(maxWidth / width, maxHeight / height, 1)
  return { width: `${Math.max(120, Math.round(width * scale))}px`, height: `${Math.max(90, Math.round(height * scale))}px` }
}

export function durationText(durationMs) {
  if (!Number.isFinite(durationMs) || durationMs < 0) return ''
  const seconds = Math.round(durationMs / 1000)
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`
}
