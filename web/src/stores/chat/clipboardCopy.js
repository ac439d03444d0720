// Copying an item (message, favorite or transfer) to the clipboard: a file by path, otherwise
// its text, with the short tips the user sees.
import { appMessage } from '../../kit/appMessage.js'
import { classifyItemKind } from './itemKinds.js'

const ipcOf = (ipc) => ipc || window.electron.ipcRenderer

// The native writer, else the web clipboard, else a selected hidden text area.
export async function writeClipboardText(text, ipc) {
  const value = String(text ?? '')
  try {
    await ipcOf(ipc).invoke('set-clipboard-content', value)
    return true
  } catch {
    // try the next way
  }
  try {
    if (navigator.clipboard && navigator.clipboard.writeText) {
      await navigator.clipboard.writeText(value)
      return true
    }
  } catch {
    // try the next way
  }
  try {
    const area = document.createElement('textarea')
    area.value = value
    area.setAttribute('readonly', '')
    area.style.position = 'fixed'
    area.style.opacity = '0'
    document.body.appendChild(area)
    area.select()
    const done = document.execCommand ? document.execCommand('copy') : false
    area.remove()
    return !!done
  } catch {
    return false
  }
}

const TEXT_TIPS = { link: '链接已复制', file: '已复制文件名', image: '已复制图片名称', text: '文本已复制' }

export async function copyItemToClipboard(item, { showTips = true, ipc } = {}) {
  const i = item || {}
  const kind = classifyItemKind(i)
  const tip = (type, text) => showTips && appMessage[type](text)
  const asFile = (kind === 'file' || kind === 'image') && typeof i.filePath === 'string' && i.filePath
  try {
    if (asFile) {
      await ipcOf(ipc).invoke('copy-file-to-clipboard', i.filePath)
      tip('success', kind === 'image' ? '已复制图片' : '已复制文件')
      return { kind, copiedAs: 'file' }
    }
    const ok = await writeClipboardText(i.content ?? i.name ?? '', ipc)
    if (ok) tip('success', TEXT_TIPS[kind])
    else tip('error', '复制失败')
    return { kind, copiedAs: 'text' }
  } catch (error) {
    const missing = String(error?.message ?? error ?? '').includes('FILE_NOT_FOUND')
    if (kind === 'image') tip('error', missing ? '图片不存在' : '复制图片失败')
    else if (kind === 'file') tip('error', missing ? '文件不存在' : '复制文件失败')
    else tip('error', '复制失败')
    throw error
  }
}
