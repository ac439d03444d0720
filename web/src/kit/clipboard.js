// What the clipboard holds for a send: files (or an image saved as one), else text, else nothing.
export async function readClipboardForSend(ipc = window.electron.ipcRenderer) {
  try {
    const files = await ipc.invoke('get-clipboard-files')
    if (files && files.success && Array.isArray(files.filePaths) && files.filePaths.length > 0) {
      return { type: 'files', filePaths: files.filePaths, imagePreview: files.imagePreview || null }
    }
  } catch (error) {
    console.error('[Clipboard Util] Error invoking get-clipboard-files:', error)
  }
  try {
    const content = await ipc.invoke('get-clipboard-content')
    const text = typeof content === 'string' ? content : content && typeof content.text === 'string' ? content.text : ''
    if (text) return { type: 'text', filePaths: [], text }
  } catch (error) {
    console.error('[Clipboard Util] Error invoking get-clipboard-content:', error)
  }
  return { type: 'empty', filePaths: [] }
}

// Drags a local file out of the window through the shell instead of the web view's own drag.
export function startFileDrag(event, filePath, iconPath, ipc = window.electron.ipcRenderer) {
  if (!filePath) return
  if (event && typeof event.preventDefault === 'function') event.preventDefault()
  ipc.send('start-drag', { filePath, icon: iconPath || filePath })
}

// Writes text to the clipboard: the native clipboard first, then the browser's, then a hidden
// text area with the copy command. True when one of them took it.
export async function writeClipboardText(text, ipc = window.electron.ipcRenderer) {
  const value = String(text ?? '')
  try {
    await ipc.invoke('set-clipboard-content', value)
    return true
  } catch {
    // The browser's clipboard is next.
  }
  try {
    if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
      await navigator.clipboard.writeText(value)
      return true
    }
  } catch {
    // The copy command is last.
  }
  try {
    const area = document.createElement('textarea')
    area.value = value
    area.setAttribute('readonly', '')
    area.style.position = 'fixed'
    area.style.opacity = '0'
    document.body.appendChild(area)
    area.select()
    const copied = typeof document.execCommand === 'function' && document.execCommand('copy')
    area.remove()
    return !!copied
  } catch {
    return false
  }
}
