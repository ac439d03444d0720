// Imported by every page entry right after the language module and before the application.
import { installBridge } from './ipcBridge.js'

if (!window.electron) installBridge(window)

export const ipc = window.electron.ipcRenderer
