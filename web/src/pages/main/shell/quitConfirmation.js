// The quit confirmation: one dialog however many requests arrive while it is open.
import { appConfirm } from '../../../kit/appConfirm.js'

export function createQuitConfirmation({ ipc, confirm = appConfirm }) {
  let open = false
  return async function requestQuit() {
    if (open) return
    open = true
    try {
      await confirm('确定要退出岚舟吗？\n退出后将无法接收其他设备的传输。', '退出确认', {
        confirmButtonText: '退出',
        cancelButtonText: '取消',
        danger: true,
        topmost: true,
      })
      ipc.send('confirm-quit')
    } catch {
      // Cancelled: nothing to do.
    } finally {
      open = false
    }
  }
}
