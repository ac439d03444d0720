// Unbinding after the user's confirmation, as the dashboard and the devices view offer it.
import { appConfirm } from '../../kit/appConfirm.js'
import { appMessage } from '../../kit/appMessage.js'
import { deviceDisplayName } from '../../kit/deviceKinds.js'
import { t } from '../../i18n/language.js'
import { useDeviceStore } from '../deviceStore.js'

export function createDeviceUnbind({ store, confirm = appConfirm, message = appMessage }) {
  async function confirmAndUnbindDevice(id) {
    const device = store.boundDevices.value.find((d) => d.id === id)
    if (!device) return false
    const name = deviceDisplayName(device)
    let clearData
    try {
      clearData = await confirm(t('确定要解除绑定设备 "{name}" 吗？', { name }), t('确认解绑'), {
        danger: true,
        closeOnClickModal: false,
        confirmButtonText: '解绑',
        checkboxText: '同时清空与该设备的聊天记录、传输记录和对应文件',
        checkboxDefaultChecked: true,
        returnChecked: true,
      })
    } catch (error) {
      if (error === 'cancel' || error === 'close') return false
      message.error('解绑失败')
      return false
    }
    try {
      await store.unbindAndClear(id, !!clearData)
      message.success(clearData ? t('已解绑 {name}，并清空相关数据', { name }) : t('已解绑 {name}', { name }))
      return true
    } catch (error) {
      console.error('[DeviceStore] Unbinding failed:', error)
      message.error('解绑失败')
      return false
    }
  }
  return { confirmAndUnbindDevice }
}

export function useDeviceUnbind() {
  return createDeviceUnbind({ store: useDeviceStore() })
}
