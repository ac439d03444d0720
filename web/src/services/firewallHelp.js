// The firewall troubleshooting service of the main window: one shared state, shown by
// FirewallHelpDialog, after a network operation towards a peer failed in a way a firewall or an
// isolating router would cause. The page's singleton talks to the real bridge; tests make their
// own with createFirewallHelp.
import { reactive } from 'vue'
import { appMessage } from '../kit/appMessage.js'
import { failureText, isNetworkFailure } from '../protocol/peerErrors.js'

// A shown (or closed) dialog keeps quiet for this long unless a caller forces it.
export const QUIET_MS = 60_000

// Which failure texts count as network failures is the protocol vocabulary's to say.
export { isNetworkFailure }

export function createFirewallHelp({ ipc, now = () => Date.now(), message = appMessage } = {}) {
  const state = reactive({ visible: false, errorMessage: '', failedActionName: '', portsBlocked: false })
  let lastShownAt = 0
  let checking = false

  async function handleFirewallConnectionFailure(error, actionName, force = false) {
    const text = failureText(error)
    if (!isNetworkFailure(text)) return false
    if (state.visible || checking) return true
    if (!force && now() - lastShownAt < QUIET_MS) return false
    checking = true
    try {
      let status = null
      try {
        status = await ipc().invoke('check-firewall-status')
      } catch {
        // No answer is an answer too: the help is shown all the same.
      }
      // The local firewall is active and lets one of the two ports through only when it says so.
      state.portsBlocked = !!status && status.hasRule === false
      state.errorMessage = text
      state.failedActionName = actionName ? String(actionName) : ''
      state.visible = true
      lastShownAt = now()
      return true
    } catch (failure) {
      console.error('[FirewallHelp] handleFirewallConnectionFailure error:', failure)
      return false
    } finally {
      checking = false
    }
  }

  function closeFirewallHelp() {
    state.visible = false
    lastShownAt = now()
  }

  async function openFirewallSettings() {
    try {
      await ipc().invoke('open-firewall-settings')
    } catch {
      message.error('无法打开系统防火墙设置')
    }
  }

  return { state, handleFirewallConnectionFailure, closeFirewallHelp, openFirewallSettings }
}

let pageHelp = null

export function useFirewallHelp() {
  if (!pageHelp) pageHelp = createFirewallHelp({ ipc: () => window.electron.ipcRenderer })
  return pageHelp
}

export function handleFirewallConnectionFailure(error, actionName, force = false) {
  return useFirewallHelp().handleFirewallConnectionFailure(error, actionName, force)
}
