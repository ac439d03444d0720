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
