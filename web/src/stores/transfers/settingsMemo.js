// The settings record as the transfer side reads it on every event: parsed again only when its
// stored text changed, so a burst of events costs one read of the text each, not one parse.
// The record given back is shared: readers must not change it.
import { readSettings } from '../../settings/appSettings.js'
import { APP_SETTINGS_KEY } from '../../settings/storageKeys.js'

export function createSettingsMemo(storage = () => window.localStorage) {
  let text
  let record = null
  return function current() {
    const place = typeof storage === 'function' ? storage() : storage
    const now = place.getItem(APP_SETTINGS_KEY)
    if (now !== text) {
      text = now
      record = readSettings(place)
    }
    return record
  }
}

const shared = createSettingsMemo()

export const currentSettings = () => shared()

export const settingOn = (member, read = currentSettings) => {
  const record = read()
  return !!record && record[member] === true
}
