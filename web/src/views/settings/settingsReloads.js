// The stores that reload from the database after a lowered limit is confirmed. The main page
// registers them; until then a reload does nothing.
export const settingsReloads = {
  transfers: () => {},
  chat: () => {},
}

export function registerSettingsReloads(reloads) {
  Object.assign(settingsReloads, reloads)
}
