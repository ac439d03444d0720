// Unbinding after the user's confirmation: the dashboard and the devices view ask before the user
// drops a device; a send that a peer refused because it dropped us offers to drop it here too.
import { appConfirm } from '../../kit/appConfirm.js'
import { appMessage } from '../../kit/appMessage.js'
import { REMOTE_DEVICE_NAME, deviceDisplayName } from '../../kit/deviceKinds.js'
import { t } from '../../i18n/language.js'
import { useDeviceStore } from '../deviceStore.js'

const CLEAR_DATA_TEXT = '同时清空与该设备的聊天记录、传输记录和对应文件'
const dismissed = (error) => error === 'cancel' || error === 'close'

// store: anything with unbindAndClear(id, clearData) (and boundDevices for confirmAndUnbindDevice).
export function createDeviceUnbind({ store, confirm = appConfirm, message = appMessage }) {
  async function unbindWithToast(id, name, clearData) {
    try {
      await store.unbindAndClear(id, clearData)
      message.success(clearData ? t('已解绑 {name}，并清空相关数据', { name }) : t('已解绑 {name}', { name }))
      return true
    } catch (error) {
      console.error('[DeviceStore] Unbinding failed:', error)
      message.error('解绑失败')
      return false
    }
  }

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
        checkboxText: CLEAR_DATA_TEXT,
        checkboxDefaultChecked: true,
        returnChecked: true,
      })
    } catch (error) {
      if (!dismissed(error)) message.error('解绑失败')
      return false
    }
    return unbindWithToast(id, name, clearData === true)
  }

  // The peer answered that this device is no longer bound there. Resolves true once unbound here.
  async function handleUnboundError(device) {
    if (!device || !device.id) return false
    const name = deviceDisplayName(device) || REMOTE_DEVICE_NAME
    let clearData
    try {
      clearData = await confirm(
        t('"{name}" 已将您的设备移出其绑定列表，发送失败。\n是否同时解绑该设备？', { name }),
        '已被解除绑定',
        {
          confirmButtonText: '解绑',
          danger: true,
          closeOnClickModal: false,
          checkboxText: CLEAR_DATA_TEXT,
          checkboxDefaultChecked: true,
          returnChecked: true,
        },
      )
    } catch (error) {
      if (!dismissed(error)) console.error('[DeviceStore] Unbind prompt failed:', error)
      return false
    }
    return unbindWithToast(device.id, name, clearData === true)
  }

  return { confirmAndUnbindDevice, handleUnboundError }
}

export function useDeviceUnbind() {
  return createDeviceUnbind({ store: useDeviceStore() })
}
