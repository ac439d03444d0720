// The settings page's behaviour apart from its markup: the opening sequence, every change with
// its native push, confirmation and rollback. The page shows the window's settings store and
// writes only the members a change touches, so a switch flipped elsewhere (the dashboard's
// clipboard switch, a rename, another window) is shown here and never written back stale.
import { reactive, watch } from 'vue'
import { appMessage } from '../../kit/appMessage.js'
import { DEFAULT_STORAGE_PATH } from '../../settings/appSettings.js'
import { settingsStore } from '../../settings/settingsStore.js'
import {
  HTTP_PORT,
  PERSONAL_KEY_MAX,
  deviceDefaults,
  largestConversation,
  parseInterval,
  parseNetworkSwitch,
  recordFromValues,
  valuesFromRecord,
  versionInfo,
} from './settingsRules.js'

const TAG = '[Settings]'
export const SETTLE_MS = 100
export const UPDATE_CHECK_MIN_MS = 1000
export const NAME_EVENT = 'self-device-name-updated'

const textOf = (error) => (error && typeof error === 'object' && 'message' in error ? String(error.message) : String(error ?? ''))

export function createSettingsController({
  ipc,
  storage = window.localStorage,
  settings = settingsStore(storage),
  win = window,
  toast = appMessage,
  language = { current: () => 'system', set: () => {} },
  reloadTransfers = () => {},
  reloadChat = () => {},
  now = () => Date.now(),
} = {}) {
  const state = reactive({
    loading: true,
    values: valuesFromRecord(null, { deviceName: 'My Device', language: 'system' }),
    device: deviceDefaults(null),
    savedName: 'My Device',
    version: versionInfo(null),
    network: { autoDiscovery: true, interval: 30, autoUpdateIp: true },
    personalKey: { saved: '', field: '' },
    dialogs: { e2e: false, insecure: false, clipboard: false, reset: false, history: null, chat: null },
    resetting: false,
    update: { checking: false, version: '' },
    permission: null,
  })
  const v = state.values
  // Members whose change is under way: the page shows the new value until its push settles.
  const inFlight = new Set()
  const defaults = () => ({ deviceName: state.device.defaultName, language: language.current() })

  // The store's values, except those being changed here.
  function follow() {
    if (!settings.present()) return
    if (!settings.readable()) return
    const shown = valuesFromRecord(settings.record, defaults())
    for (const [member, value] of Object.entries(shown)) if (!inFlight.has(member)) v[member] = value
    if (!inFlight.has('deviceName')) state.savedName = v.deviceName
  }
  watch(() => ({ ...settings.record }), follow, { flush: 'sync' })

  // ---- the record

  // Writes the named members, then pushes the folder and the two limits, as after every write.
  async function save(...members) {
    const patch = { httpPort: HTTP_PORT }
    for (const member of members) patch[member] = recordFromValues(v)[member]
    settings.update(patch)
    ipc.send('tray-update-self-name', v.deviceName)
    for (const [channel, value] of [
      ['set-storage-path', v.storagePath],
      ['set-history-limit', v.historyLimit],
      ['set-chat-message-limit', v.chatMessageLimit],
    ]) {
      try {
        await ipc.invoke(channel, value)
      } catch (error) {
        console.error(`${TAG} Failed to push ${channel}:`, error)
      }
    }
  }

  // A change of `member`: shown at once, written by `run`, the store's value again afterwards.
  async function changing(member, run) {
    inFlight.add(member)
    try {
      return await run()
    } finally {
      inFlight.delete(member)
    }
  }

  async function step(channel, ...args) {
    try {
      return await ipc.invoke(channel, ...args)
    } catch (error) {
      console.error(`${TAG} ${channel} failed:`, error)
      return undefined
    }
  }

  async function open() {
    state.loading = true
    try {
      state.device = deviceDefaults(await ipc.invoke('get-current-device'))
    } catch (error) {
      console.error(`${TAG} Failed to read this device:`, error)
    }
    try {
      state.version = versionInfo(await ipc.invoke('get-app-version'))
    } catch (error) {
      console.error(`${TAG} Failed to read the version:`, error)
    }
    if (!settings.present()) {
      Object.assign(v, valuesFromRecord(null, { deviceName: state.device.name, language: language.current() }))
      settings.create(recordFromValues(v))
    } else if (!settings.readable()) {
      console.error(`${TAG} Failed to load settings:`, 'unreadable record')
      v.storagePath = DEFAULT_STORAGE_PATH
    } else {
      follow()
    }
    state.savedName = v.deviceName
    for (const [channel, value] of [
      ['set-notification-sound', v.notificationSound],
      ['set-notification-details', v.notificationDetails],
      ['set-show-unread-badge', v.showUnreadBadge],
    ]) {
      ipc.invoke(channel, value).catch((error) => console.error(`${TAG} Failed to push ${channel}:`, error))
    }
    await step('ensure-directory', v.storagePath)
    const autoStart = await step('get-auto-start')
    if (typeof autoStart === 'boolean') {
      v.autoStart = autoStart
      // The system's answer is the truth; the record keeps it.
      if (settings.get('autoStart') !== autoStart) settings.update({ autoStart })
    }
    await step('set-stealth-mode', v.stealthMode)
    await step('set-prevent-sleep', v.preventSleep)
    await step('set-delete-permanently', v.deletePermanently)
    await step('set-history-limit', v.historyLimit)
    const discovery = await step('db:kv:get', 'set-auto-discovery')
    const interval = await step('db:kv:get', 'set-discovery-interval')
    const updateIp = await step('db:kv:get', 'set-auto-update-device-ip')
    const key = await step('db:kv:get', 'set-e2e-personal-key')
    state.network.autoDiscovery = parseNetworkSwitch(discovery)
    state.network.interval = parseInterval(interval)
    state.network.autoUpdateIp = parseNetworkSwitch(updateIp)
    // The network setters run on every change of their values, the loaded ones included.
    await setNetwork('autoDiscovery', state.network.autoDiscovery)
    await setNetwork('interval', state.network.interval)
    await setNetwork('autoUpdateIp', state.network.autoUpdateIp)
    state.personalKey.saved = typeof key === 'string' ? key : ''
    state.personalKey.field = state.personalKey.saved
    await new Promise((resolve) => setTimeout(resolve, SETTLE_MS))
    state.loading = false
  }

  // ---- switches

  // Switches pushed before they are saved: a failed push says so and, where marked, shows the old
  // value again.
  const PUSH_FIRST = {
    autoStart: ['set-auto-start', '设置开机启动失败', false],
    stealthMode: ['set-stealth-mode', '设置隐身模式失败', true],
    preventSleep: ['set-prevent-sleep', '设置防止休眠失败', true],
    deletePermanently: ['set-delete-permanently', '设置删除方式失败', true],
    clipboardFileSync: ['set-clipboard-file-sync', '设置文件同步失败', true],
    autoWriteReceivedToClipboard: ['set-auto-write-received-clipboard', '设置失败', true],
    skipClipboardHistory: ['set-skip-clipboard-history', '设置失败', true],
  }

  async function setPushedFirst(member, value) {
    if (state.loading) return
    const [channel, failure, revert] = PUSH_FIRST[member]
    const previous = v[member]
    v[member] = !!value
    await changing(member, async () => {
      try {
        // A setter that could not apply the value answers {success: false, error} or rejects.
        const reply = await ipc.invoke(channel, !!value)
        if (reply && typeof reply === 'object' && reply.success === false) throw reply.error || failure
        await save(member)
      } catch (error) {
        console.error(`${TAG} ${channel} failed:`, error)
        toast.error(failure)
        if (revert) v[member] = previous
      }
    })
  }

  const SAVE_FIRST = {
    notificationSound: 'set-notification-sound',
    notificationDetails: 'set-notification-details',
    showUnreadBadge: 'set-show-unread-badge',
  }

  async function setSavedFirst(member, value) {
    if (state.loading) return
    v[member] = value
    await save(member)
    try {
      await ipc.invoke(SAVE_FIRST[member], value)
    } catch (error) {
      console.error(`${TAG} ${SAVE_FIRST[member]} failed:`, error)
    }
  }

  async function setAutoUpdate(value) {
    if (state.loading) return
    v.autoUpdate = !!value
    await save('autoUpdate')
  }

  const NETWORK = {
    autoDiscovery: ['set-auto-discovery', (x) => !!x],
    interval: ['set-discovery-interval', (x) => String(x)],
    autoUpdateIp: ['set-auto-update-device-ip', (x) => !!x],
  }

  async function setNetwork(member, value) {
    state.network[member] = value
    const [channel, convert] = NETWORK[member]
    try {
      await ipc.invoke(channel, convert(value))
    } catch (error) {
      console.error(`${TAG} ${channel} failed:`, error)
    }
  }

  function setLanguage(value) {
    if (state.loading) return
    v.language = value
    language.set(value)
  }

  // ---- device name

  function announceName(name) {
    win.dispatchEvent(new CustomEvent(NAME_EVENT, { detail: name }))
  }

  async function commitName(text) {
    const trimmed = String(text ?? '').trim()
    const name = trimmed || state.device.defaultName || 'My Device'
    v.deviceName = name
    if (name === state.savedName) return false
    state.savedName = name
    await save('deviceName')
    announceName(name)
    toast.success('设备名称已保存')
    return true
  }

  function onNameEvent(event) {
    const detail = event && typeof event.detail === 'string' ? event.detail : ''
    const name = detail || settings.get('deviceName') || v.deviceName
    v.deviceName = name
    state.savedName = name
  }

  // ---- limits: a limit below what is stored asks first, then reloads the store it cuts.

  const LIMITS = {
    history: {
      member: 'historyLimit',
      stored: async () => {
        const all = await ipc.invoke('db:transfers:getAll')
        return Array.isArray(all) ? all.length : 0
      },
      countFailure: 'Failed to check history count',
      reload: () => reloadTransfers(),
      reloadFailure: 'Failed to reload transfers',
    },
    chat: {
      member: 'chatMessageLimit',
      stored: async () => largestConversation(await ipc.invoke('db:chat:getAll')),
      countFailure: 'Failed to check chat message count',
      reload: () => reloadChat(),
      reloadFailure: 'Failed to reload chat',
    },
  }

  async function changeLimit(kind, limit) {
    if (state.loading) return
    const { member, stored, countFailure } = LIMITS[kind]
    let count = 0
    try {
      count = await stored()
    } catch (error) {
      console.error(`${TAG} ${countFailure}:`, error)
      count = 0
    }
    if (count > limit) {
      state.dialogs[kind] = { count, limit }
      return
    }
    v[member] = limit
    await save(member)
  }

  async function confirmLimit(kind) {
    const pending = state.dialogs[kind]
    state.dialogs[kind] = null
    if (!pending) return
    const { member, reload, reloadFailure } = LIMITS[kind]
    v[member] = pending.limit
    await save(member)
    await Promise.resolve()
      .then(() => reload())
      .catch((error) => console.error(`${TAG} ${reloadFailure}:`, error))
  }

  // A cancelled limit keeps the saved value: the slider shows it again.
  function cancelLimit(kind) {
    state.dialogs[kind] = null
  }

  // ---- switches that ask first in one direction

  // The push, then the record; a failed push says so and leaves the switch as it was. `shownFirst`
  // shows the new value while the push runs.
  async function pushSwitch(member, channel, value, failure, { shownFirst = false } = {}) {
    if (shownFirst) v[member] = value
    await changing(member, async () => {
      try {
        await ipc.invoke(channel, value)
        v[member] = value
        await save(member)
      } catch (error) {
        console.error(`${TAG} ${channel} failed:`, error)
        toast.error(failure)
        v[member] = !value
      }
    })
  }

  // ---- security

  async function requestE2e(on) {
    if (state.loading) return
    if (!on) {
      state.dialogs.e2e = true
      return
    }
    await pushSwitch('e2eEnabled', 'set-e2e-enabled', true, '设置端对端加密失败')
  }

  async function confirmE2eOff() {
    state.dialogs.e2e = false
    await pushSwitch('e2eEnabled', 'set-e2e-enabled', false, '设置端对端加密失败')
  }

  function cancelE2eOff() {
    state.dialogs.e2e = false
  }

  // The key stays in memory and in the native store only; the record never holds it.
  async function savePersonalKey() {
    const field = String(state.personalKey.field ?? '').slice(0, PERSONAL_KEY_MAX)
    if (field === state.personalKey.saved) return
    try {
      await ipc.invoke('set-e2e-personal-key', field)
      state.personalKey.saved = field
      state.personalKey.field = field
    } catch {
      console.error(`${TAG} set-e2e-personal-key failed`)
      toast.error('保存私人密钥失败')
    }
  }

  async function requestInsecure(on) {
    if (state.loading) return
    if (on) {
      state.dialogs.insecure = true
      return
    }
    await pushSwitch('allowInsecureData', 'set-allow-insecure-data', false, '设置失败')
  }

  async function confirmInsecure() {
    state.dialogs.insecure = false
    await pushSwitch('allowInsecureData', 'set-allow-insecure-data', true, '设置失败')
  }

  function cancelInsecure() {
    state.dialogs.insecure = false
  }

  // ---- clipboard

  async function requestClipboardSync(on) {
    if (state.loading) return
    if (on) {
      state.dialogs.clipboard = true
      return
    }
    await changing('clipboardSync', async () => {
      try {
        v.clipboardSync = false
        await ipc.invoke('set-clipboard-sync', false)
        v.clipboardFileSync = false
        try {
          await ipc.invoke('set-clipboard-file-sync', false)
        } catch (error) {
          console.error(`${TAG} set-clipboard-file-sync failed:`, error)
        }
        await save('clipboardSync', 'clipboardFileSync')
      } catch (error) {
        console.error(`${TAG} set-clipboard-sync failed:`, error)
        toast.error('设置剪贴板同步失败')
        v.clipboardSync = true
      }
    })
  }

  async function confirmClipboardSync() {
    state.dialogs.clipboard = false
    await pushSwitch('clipboardSync', 'set-clipboard-sync', true, '设置剪贴板同步失败', { shownFirst: true })
  }

  function cancelClipboardSync() {
    state.dialogs.clipboard = false
  }

  // ---- storage folder

  async function chooseFolder() {
    try {
      const result = await ipc.invoke('select-directory')
      if (!result || result.canceled || !Array.isArray(result.filePaths) || !result.filePaths[0]) return
      v.storagePath = result.filePaths[0]
      await save('storagePath')
    } catch (error) {
      console.error(`${TAG} Failed to choose a folder:`, error)
      toast.error('选择目录失败')
    }
  }

  async function resetFolder() {
    v.storagePath = DEFAULT_STORAGE_PATH
    await save('storagePath')
  }

  async function openFolder() {
    try {
      await ipc.invoke('open-path', v.storagePath)
    } catch (error) {
      toast.error(textOf(error).includes('FILE_NOT_FOUND') ? '存储文件夹不存在，请重新选择' : '打开文件夹失败')
    }
  }

  // ---- notifications

  function checkPermission(NotificationApi = win.Notification) {
    try {
      if (!NotificationApi || typeof NotificationApi.permission !== 'string') return
      state.permission = NotificationApi.permission === 'granted'
    } catch (error) {
      console.error('[SettingsView] Failed to read the notification permission:', error)
    }
  }

  function openSystemNotifications() {
    ipc.invoke('open-system-notifications-settings').catch((error) => console.error(`${TAG} Failed to open the notification settings:`, error))
  }

  // ---- about

  async function checkForUpdate() {
    if (state.update.checking) return
    state.update.checking = true
    state.update.version = ''
    const started = now()
    let result = null
    try {
      result = await ipc.invoke('check-for-update')
    } catch (error) {
      console.error(`${TAG} Update check failed:`, error)
    }
    const rest = UPDATE_CHECK_MIN_MS - (now() - started)
    if (rest > 0) await new Promise((resolve) => setTimeout(resolve, rest))
    state.update.checking = false
    if (result && result.hasUpdate && result.version) state.update.version = String(result.version)
  }

  // The page was left: every question it asked is answered "cancel" (a reset under way stays).
  function closeDialogs() {
    const d = state.dialogs
    d.e2e = false
    d.insecure = false
    d.clipboard = false
    d.history = null
    d.chat = null
    if (!state.resetting) d.reset = false
  }

  // ---- factory reset

  async function confirmReset() {
    if (state.resetting) return
    state.resetting = true
    try {
      storage.clear()
      settings.reload()
      await ipc.invoke('reset-all-data')
    } catch (error) {
      console.error(`${TAG} Factory reset failed:`, error)
      toast.error('清空数据失败，请重试')
      state.resetting = false
    }
  }

  return {
    state,
    open,
    save,
    setPushedFirst,
    setSavedFirst,
    setAutoUpdate,
    setNetwork,
    setLanguage,
    commitName,
    onNameEvent,
    changeHistoryLimit: (limit) => changeLimit('history', limit),
    confirmHistoryLimit: () => confirmLimit('history'),
    changeChatLimit: (limit) => changeLimit('chat', limit),
    confirmChatLimit: () => confirmLimit('chat'),
    cancelLimit,
    requestE2e,
    confirmE2eOff,
    cancelE2eOff,
    savePersonalKey,
    requestInsecure,
    confirmInsecure,
    cancelInsecure,
    requestClipboardSync,
    confirmClipboardSync,
    cancelClipboardSync,
    setClipboardSwitch: setPushedFirst,
    chooseFolder,
    resetFolder,
    openFolder,
    checkPermission,
    openSystemNotifications,
    checkForUpdate,
    confirmReset,
    closeDialogs,
  }
}
