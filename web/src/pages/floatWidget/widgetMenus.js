// The widget's context menus as lists of {id, label} and separators; the labels are source
// texts, translated when shown.
const SEP = { separator: true }

export function orbMenu() {
  return [{ id: 'expand', label: '展开' }, SEP, { id: 'show-main', label: '显示主窗口' }, { id: 'close', label: '关闭悬浮球' }, { id: 'quit', label: '退出岚舟' }]
}

export function panelMenu() {
  return [{ id: 'collapse', label: '收起' }, ...orbMenu()]
}

export function cardMenu({ online, sendState, inFlight }) {
  const items = []
  if (sendState && sendState.status === 'sending' && sendState.cancellable) items.push({ id: 'cancel', label: '取消传输' }, SEP)
  else if (online && !inFlight) items.push({ id: 'select-files', label: '选择文件发送' }, { id: 'from-clipboard', label: '从剪贴板发送' }, SEP)
  items.push({ id: 'details', label: '设备详情' }, SEP, { id: 'collapse', label: '缩小悬浮窗' }, { id: 'close', label: '关闭悬浮球' })
  return items
}
