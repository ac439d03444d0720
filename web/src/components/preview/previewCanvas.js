// An image drawn turned onto a canvas of its turned size, as a PNG data URL; null when the
// image cannot be drawn (not loaded, or the canvas refuses to be read).
import { rotatedBox } from './previewRules.js'

export function rotatedPngDataUrl(image, degrees, doc = document) {
  const w = image && image.naturalWidth
  const h = image && image.naturalHeight
  if (!(w > 0) || !(h > 0)) return null
  try {
    const box = rotatedBox(w, h, degrees)
    const canvas = doc.createElement('canvas')
    canvas.width = box.width
    canvas.height = box.height
    const context = canvas.getContext('2d')
    if (!context) return null
    context.translate(box.width / 2, box.height / 2)
    context.rotate((degrees * Math.PI) / 180)
    context.drawImage(image, -w / 2, -h / 2)
    const url = canvas.toDataURL('image/png')
    return typeof url === 'string' && url.startsWith('data:image/png') ? url : null
  } catch (error) {
    console.error('[ImagePreview] Drawing failed:', error)
    return null
  }
}
