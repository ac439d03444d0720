// The styled QR code of the pairing dialog and the share-link cards: drawn as SVG into a
// container, the product logo in the middle, redrawn when the text or the theme changes.
import { ref, unref, watch } from 'vue'
import QRCodeStyling from 'qr-code-styling'
import { logoUrl } from '../../kit/media.js'

export function styledQrOptions(data, size) {
  return {
    type: 'svg',
    width: size,
    height: size,
    margin: 0,
    data,
    image: logoUrl,
    qrOptions: { errorCorrectionLevel: 'H' },
    imageOptions: { imageSize: 0.32, margin: 6, hideBackgroundDots: true, crossOrigin: 'anonymous' },
    dotsOptions: { type: 'rounded', color: '#1e293b' },
    cornersSquareOptions: { type: 'extra-rounded', color: '#0066ff' },
    cornersDotOptions: { type: 'dot', color: '#0066ff' },
    backgroundOptions: { color: '#ffffff' },
  }
}

export function useStyledQrCode(data, container, size = 200, dark = null, { create = (options) => new QRCodeStyling(options) } = {}) {
  const isReady = ref(false)
  let code = null

  function render() {
    const element = unref(container)
    const text = unref(data)
    if (!element || !text) return
    element.innerHTML = ''
    code = create(styledQrOptions(text, size))
    code.append(element)
    isReady.value = true
  }

  function reset() {
    code = null
    isReady.value = false
  }

  watch(() => [unref(data), unref(dark)], () => render())

  return { render, reset, isReady }
}
