// Clipboard sync of the main window: what the user copies here goes to every online bound
// device. The native watcher reports only new contents, and never what the program itself wrote
// to the clipboard, so repeats are not filtered here.
//
// Public surface: createClipboardSync({ ipc, onlineDevices, transfer, storage }) -> { setup, broadcast };
// `onlineDevices()` gives the bound devices, `transfer` the transfer service's
// { sendText, sendFilePathsToDevices, isSkipClipboardHistoryEnabled }.
import { readSettings } from '../settings/appSettings.js'

export const CLIPBOARD_CHANGED_EVENT = 'clipboard-changed'

const TAG = '[ClipboardSync]'

function online(devices) {
  return (Array.isArray(devices) ? devices : []).filter((d) => d && d.status === 'online' && d.id)
}

// What the user has switched on, as the page settings hold it: a change the watcher reported just
// before sync (or file sync) went off is not sent.
function switchedOn(storage) {
  const record = readSettings(storage) || {}
  return { text: record.clipboardSync === true, files: record.clipboardSync === true && record.clipboardFileSync === true }
}

export function createClipboardSync({ ipc, onlineDevices, transfer, storage = window.localStorage }) {
  let attached = false

  async function broadcast(payload) {
    try {
      const devices = online(onlineDevices())
      if (devices.length === 0) return
      const service = typeof transfer === 'function' ? transfer() : transfer
      const noHistory = !!service.isSkipClipboardHistoryEnabled()
      const options = { isClipboardSync: true, noHistory }
      const kind = payload && payload.type
      const on = switchedOn(storage)
      if (kind === 'files' && Array.isArray(payload.files) && payload.files.length > 0) {
        if (!on.files) return
        const paths = payload.files.filter((p) => typeof p === 'string' && p)
        if (paths.length === 0) return
        console.log(`${TAG} Broadcasting files:`, paths)
        try {
          await service.sendFilePathsToDevices(paths, devices.map((d) => d.id), options)
        } catch (error) {
          console.error(`${TAG} File broadcast failed:`, error)
        }
        return
      }
      if (kind === 'text' && typeof payload.text === 'string' && payload.text !== '') {
        if (!on.text) return
        // The copied text may be a password or a code: the log keeps only its kind and length.
        console.log(`${TAG} Broadcasting text of ${payload.text.length} characters to ${devices.length} device(s)`)
        await Promise.all(
          devices.map((device) =>
            Promise.resolve()
              .then(() => service.sendText(payload.text, device.id, options))
              .catch((error) => console.error(`${TAG} Text send to ${device.id} failed:`, error)),
          ),
        )
      }
    } catch (error) {
      console.error(`${TAG} Broadcast error:`, error)
    }
  }

  function setup() {
    if (attached) return
    attached = true
    ipc.on(CLIPBOARD_CHANGED_EVENT, (_event, payload) => {
      broadcast(payload)
    })
  }

  return { setup, broadcast }
}
