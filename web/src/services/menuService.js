// The application menu of the main window, built from the shown language, the bound devices,
// the recent transfers and the share links. Installed only on macOS; elsewhere the model is
// built and kept (the window manager's own menu holds the quit shortcut).
import { t } from '../i18n/language.js'
import { currentWindowLabel, openFileDialog, openUrl } from '../bridge/shellFacilities.js'
import { PRODUCT_LINKS } from './productLinks.js'

export const NAME_LIMIT = 28
const RECENT_LIMIT = 10
const SHARE_LIMIT = 8
const SHARE_PORT = 38888

// "a-very-long-name….pdf": the extension stays, the middle of the base gives way.
export function shortenName(name, n = NAME_LIMIT) {
  const text = String(name ?? '')
  const chars = [...text]
  if (chars.length <= n) return text
  const dot = text.lastIndexOf('.')
  let ext = ''
  if (dot > 0 && [...text.slice(dot)].length <= 10) ext = text.slice(dot)
  const base = [...text.slice(0, text.length - ext.length)]
  const room = n - 1 - [...ext].length
  if (room < 4) return chars.slice(0, n - 1).join('') + '…'
  const head = Math.ceil(room / 2)
  const tail = Math.floor(room / 2)
  return base.slice(0, head).join('') + '…' + base.slice(base.length - tail).join('') + ext
}

export function transferKind(item) {
  if (item.type === 'text') {
    const content = String(item.content ?? '').trim().toLowerCase()
    return content.startsWith('http://') || content.startsWith('https://') ? 'link' : 'text'
  }
  if (typeof item.mimeType === 'string' && item.mimeType.startsWith('image/')) return 'image'
  return 'file'
}

const COPY_LABELS = { link: '复制链接', text: '复制文本', image: '复制图片', file: '复制文件' }

const separator = () => ({ type: 'separator' })
const system = (role, label) => ({ role, label: t(label) })

// The menu as plain data: {label, submenu | action, accelerator, enabled, role, type}.
export function buildMenuModel(data, actions) {
  const { isMac = false, boundDevices = [], recentTransfers = [], shares = [], ip = '0.0.0.0' } = data
  const name = t('岚舟')
  const now = () => String(Date.now())
  const navigate = (path, query = {}) => () => actions.raise('menu-navigate', { path, query: { ...query, t: now() } })
  const about = { label: t('关于{name}', { name }), action: () => actions.raise('menu-show-about') }
  const checkUpdate = { label: t('检查更新…'), action: () => actions.raise('tray-action', 'check-update') }
  const anyOnline = boundDevices.some((d) => d && d.status === 'online')

  const menus = []
  if (isMac) {
    menus.push({
      label: name,
      submenu: [
        about,
        checkUpdate,
        separator(),
        { label: t('偏好设置…'), accelerator: 'Command+,', action: navigate('/settings') },
        separator(),
        { role: 'services', label: t('服务') },
        separator(),
        system('hide', t('隐藏{name}', { name })),
        system('hideOthers', '隐藏其他'),
        system('unhide', '显示全部'),
        separator(),
        { label: t('退出{name}', { name }), accelerator: 'CmdOrCtrl+Q', action: () => actions.raise('confirm-quit-request') },
      ],
    })
  }
  menus.push({
    label: t('文件'),
    submenu: [
      {
        label: t('选择文件传输…'),
        accelerator: 'CmdOrCtrl+O',
        enabled: anyOnline,
        action: () => actions.chooseFiles('选择要传输的文件', 'menu-files-selected'),
      },
      {
        label: t('选择文件通过链接分享…'),
        accelerator: 'CmdOrCtrl+Shift+O',
        action: () => actions.chooseFiles('选择要分享的文件', 'menu-files-share-selected'),
      },
    ],
  })
  menus.push({
    label: t('编辑'),
    submenu: [
      system('undo', '撤销'),
      system('redo', '重做'),
      separator(),
      system('cut', '剪切'),
      system('copy', '复制'),
      system('paste', '粘贴'),
      separator(),
      ...(isMac ? [{ label: t('粘贴并匹配样式'), accelerator: 'Cmd+Option+Shift+V', action: () => actions.pasteAndMatchStyle() }] : []),
      system('selectAll', '全选'),
    ],
  })
  menus.push({
    label: t('查看'),
    submenu: [
      { label: t('通过链接分享'), accelerator: 'CmdOrCtrl+Shift+L', action: navigate('/', { action: 'share' }) },
      { label: t('传输历史'), accelerator: 'CmdOrCtrl+Shift+H', action: navigate('/', { action: 'history' }) },
      separator(),
      { label: t('消息列表'), action: navigate('/chat') },
      { label: t('我的收藏'), action: navigate('/', { action: 'favorites' }) },
    ],
  })

  const transferItems = recentTransfers.slice(0, RECENT_LIMIT).map((item) => {
    const kind = transferKind(item)
    const withPath = (kind === 'file' || kind === 'image') && item.filePath
    return {
      label: `${item.direction === 'receive' ? '↓' : '↑'}  ${shortenName(item.name)}`,
      submenu: [
        ...(withPath ? [{ label: t('在文件夹中显示'), action: () => actions.invoke('show-item-in-folder', item.filePath) }] : []),
        { label: t(COPY_LABELS[kind]), action: () => actions.copyTransfer(item, kind) },
        separator(),
        { label: t('查看详情'), action: navigate('/', { action: 'history', transferId: item.id }) },
      ],
    }
  })
  const shareItems = shares.slice(0, SHARE_LIMIT).map((share) => ({
    label: shortenName(share.fileName),
    submenu: [
      { label: t('复制分享链接'), action: () => actions.writeText(share.url || `http://${ip}:${SHARE_PORT}/s/${share.shareId}`) },
      { label: t(share.active ? '暂停分享' : '恢复分享'), action: () => actions.toggleShare(share.shareId) },
      separator(),
      { label: t('查看全部分享'), action: navigate('/', { action: 'share' }) },
    ],
  }))
  menus.push({
    label: t('历史'),
    submenu: [
      {
        label: t('传输历史'),
        submenu: transferItems.length
          ? [...transferItems, separator(), { label: t('查看全部传输历史…'), action: navigate('/', { action: 'history' }) }]
          : [{ label: t('暂无传输记录'), enabled: false }],
      },
      { label: t('分享历史'), submenu: shareItems.length ? shareItems : [{ label: t('暂无分享记录'), enabled: false }] },
    ],
  })

  const deviceItems = boundDevices.map((d) => ({ label: String(d.name ?? ''), action: navigate('/chat', { deviceId: d.id }) }))
  const bindItem = { label: t('去绑定设备'), action: navigate('/devices', { tab: 'bound' }) }
  menus.push({
    label: t('设备'),
    submenu: [
      {
        label: t('已绑定设备'),
        submenu: deviceItems.length
          ? [...deviceItems, separator(), { label: t('管理已绑定设备'), action: navigate('/devices', { tab: 'bound' }) }, separator(), bindItem]
          : [{ label: t('暂无已绑定设备'), enabled: false }, separator(), bindItem],
      },
      separator(),
      { label: t('发现局域网设备'), accelerator: 'CmdOrCtrl+Shift+R', action: navigate('/devices', { tab: 'discovered', action: 'scan' }) },
      { label: t('通过 IP 绑定…'), action: navigate('/devices', { action: 'bind' }) },
      separator(),
      { label: t('本机详情'), action: navigate('/devices', { action: 'self' }) },
    ],
  })
  menus.push({ label: t('窗口'), submenu: [system('minimize', '最小化'), system('zoom', '缩放'), separator(), system('close', '关闭窗口')] })
  menus.push({
    label: t('帮助'),
    submenu: [
      // A page without an address is left out rather than shown dead.
      ...(PRODUCT_LINKS.website ? [{ label: t('官方网站'), action: () => actions.openUrl(PRODUCT_LINKS.website) }] : []),
      ...(PRODUCT_LINKS.feedback ? [{ label: t('意见反馈'), action: () => actions.openUrl(PRODUCT_LINKS.feedback) }] : []),
      ...(isMac ? [] : [...(PRODUCT_LINKS.website || PRODUCT_LINKS.feedback ? [separator()] : []), about, checkUpdate]),
    ],
  })
  return menus
}

export function isMacAgent(userAgent) {
  return String(userAgent || '').toLowerCase().includes('mac')
}

export function createMenuService({
  ipc = () => window.electron.ipcRenderer,
  raise = (event, payload) => window.__triggerCompatEvent(event, payload),
  label = currentWindowLabel,
  userAgent = () => (typeof navigator !== 'undefined' ? navigator.userAgent : ''),
  install = null, // the shell's application-menu installer, where there is one
} = {}) {
  const data = { boundDevices: [], recentTransfers: [], shares: [], ip: '0.0.0.0' }
  let model = null

  const actions = {
    raise,
    invoke: (channel, ...args) => ipc().invoke(channel, ...args).catch((error) => console.error(`[MenuService] ${channel} failed:`, error)),
    async chooseFiles(title, event) {
      const chosen = await openFileDialog({ title: t(title), multiple: true, directory: false })
      const filePaths = Array.isArray(chosen) ? chosen : chosen ? [chosen] : []
      if (filePaths.length) raise(event, { filePaths })
    },
    writeText: (text) => actions.invoke('set-clipboard-content', text),
    async copyTransfer(item, kind) {
      if ((kind === 'file' || kind === 'image') && item.filePath) {
        try {
          await ipc().invoke('copy-file-to-clipboard', item.filePath)
          return
        } catch {
          return actions.writeText(item.filePath)
        }
      }
      const text = kind === 'text' || kind === 'link' ? item.content || item.name : item.filePath || item.name
      return actions.writeText(String(text ?? ''))
    },
    async toggleShare(shareId) {
      await actions.invoke('toggle-share-active', shareId)
      await loadShares()
    },
    pasteAndMatchStyle: () => document.execCommand('paste'),
    openUrl: (url) => (url ? openUrl(url).catch((error) => console.error('[MenuService] opening failed:', error)) : undefined),
  }

  function rebuild() {
    if (label() !== 'main') return null
    const isMac = isMacAgent(userAgent())
    model = buildMenuModel({ ...data, isMac }, actions)
    if (isMac && install) install(model)
    return model
  }

  async function loadShares() {
    try {
      const answer = await ipc().invoke('get-share-links')
      if (answer && answer.success && Array.isArray(answer.shares)) {
        data.shares = answer.shares.slice(0, SHARE_LIMIT)
        rebuild()
      }
    } catch (error) {
      console.error('[MenuService] Failed to load share links:', error)
    }
  }

  async function start() {
    try {
      const device = await ipc().invoke('get-current-device')
      if (device && device.ip) data.ip = device.ip
    } catch (error) {
      console.error('[MenuService] Failed to read this device:', error)
    }
    ipc().on('share-list-updated', () => loadShares())
    await loadShares()
  }

  return {
    rebuild,
    start,
    loadShares,
    model: () => model,
    setBoundDevices(list) {
      data.boundDevices = Array.isArray(list) ? list : []
      rebuild()
    },
    setRecentTransfers(list) {
      data.recentTransfers = Array.isArray(list) ? list.slice(0, RECENT_LIMIT) : []
      rebuild()
    },
  }
}
