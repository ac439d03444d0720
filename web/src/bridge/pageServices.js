// Page services that answer a few bridge channels inside the page. The update check, the
// application menu, video metadata and the translation of the dialog titles the bridge asks for
// belong to other parts of the pages; they register themselves here. Until then the defaults
// answer as this build does without them: there is no update service, no application menu and
// no metadata, and titles stay in their source text.
const defaults = {
  checkForUpdate: async () => ({ hasUpdate: false }),
  runUpdateCheck: async () => {},
  downloadUpdate: async () => {},
  installUpdate: async () => {},
  menuSetBoundDevices: () => {},
  menuSetRecentTransfers: () => {},
  menuRebuild: () => {},
  videoMeta: async () => null,
  translate: (text) => text,
}

export const pageServices = { ...defaults }

export function registerPageServices(services) {
  Object.assign(pageServices, services)
}

export function resetPageServices() {
  Object.assign(pageServices, defaults)
}
