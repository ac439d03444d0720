// The toast for a failed file operation: "not found" when the native side says so, else the
// caller's fallback text.
import { appMessage } from '../../kit/appMessage.js'

export function missingText(kind) {
  return kind === 'image' ? '图片不存在' : '文件不存在'
}

export function mentionsFileNotFound(error) {
  const text = error && typeof error === 'object' && typeof error.message === 'string' ? error.message : String(error ?? '')
  return text.includes('FILE_NOT_FOUND')
}

export function showFileError(error, { missingKind = 'file', notFoundMsg, fallbackMsg = '操作失败' } = {}, toast = appMessage) {
  if (mentionsFileNotFound(error)) {
    toast.error(notFoundMsg || missingText(missingKind))
    return 'not-found'
  }
  console.error('[Favorites] File operation failed:', error)
  toast.error(fallbackMsg)
  return 'failed'
}
