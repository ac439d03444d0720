// The kit's components that the main window's templates name without importing them, registered
// one by one: the whole library and its icon set would be parsed at every start of the window.
import { ElButton, ElCheckbox, ElInput, ElMessage, ElPopover, ElSwitch, ElTooltip } from 'element-plus'

export const NAMED_COMPONENTS = [ElButton, ElCheckbox, ElInput, ElPopover, ElSwitch, ElTooltip]

// Each one as a plugin; ElMessage too, so that messages render in the page's application context.
export const NAMED_COMPONENT_PLUGINS = [...NAMED_COMPONENTS, ElMessage]

// The same for the secondary windows that draw kit components, by document: their templates name
// only these, and the whole library took most of their start.
export const WINDOW_COMPONENTS = {
  chatPopup: [ElButton],
  deviceDetails: [],
}

export function windowComponentPlugins(name) {
  return [...WINDOW_COMPONENTS[name], ElMessage]
}

// The ones that only the settings page's templates name come with that page, on its first visit.
export async function registerSettingsComponents(app) {
  const { SETTINGS_COMPONENTS } = await import('./settingsComponents.js')
  for (const component of SETTINGS_COMPONENTS) {
    if (!app.component(component.name)) app.use(component)
  }
}
