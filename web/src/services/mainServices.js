// The services that answer bridge channels inside the main window's page: the update check and
// the application menu.
import { watch } from 'vue'
import { registerPageServices } from '../bridge/pageServices.js'
import { resolvedLanguage } from '../i18n/language.js'
import { createMenuService } from './menuService.js'
import { createUpdateService } from './updateService.js'

const MENU_START_DELAY_MS = 1000

export function installMainServices() {
  const updates = createUpdateService()
  const menu = createMenuService()
  registerPageServices({
    checkForUpdate: ({ silent } = {}) => updates.checkForUpdate({ silent }),
    runUpdateCheck: ({ silent } = {}) => updates.checkForUpdate({ silent }),
    downloadUpdate: () => updates.downloadUpdate(),
    installUpdate: () => updates.installUpdate(),
    menuSetBoundDevices: (list) => menu.setBoundDevices(list),
    menuSetRecentTransfers: (list) => menu.setRecentTransfers(list),
    menuRebuild: () => menu.rebuild(),
  })
  menu.rebuild()
  watch(resolvedLanguage, () => menu.rebuild())
  setTimeout(() => menu.start().catch((error) => console.error('[MenuService] start failed:', error)), MENU_START_DELAY_MS)
  return { updates, menu }
}
