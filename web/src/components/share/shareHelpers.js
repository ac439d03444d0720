// The clipboard write and the time text of the share cards.
import { ipc } from '../../bridge/install.js'

export async function writeText(text) {
  try {
    await ipc.invoke('set-clipboard-content', String(text ?? ''))
    return true
  } catch {
    return false
  }
}

export function shareTimeText(ms) {
  const n = Number(ms)
  if (!Number.isFinite(n) || n <= 0) return ''
  const d = new Date(n)
  const pad = (v) => String(v).padStart(2, '0')
  return `${d.getMonth() + 1}/${d.getDate()} ${pad(d.getHours())}:${pad(d.getMinutes())}`
}
