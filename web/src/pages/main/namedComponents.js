// The kit's components that the main window's templates name without importing them, registered
// one by one: the whole library and its icon set would be parsed at every start of the window.
import {
  ElButton,
  ElCheckbox,
  ElInput,
  ElMessage,
  ElOption,
  ElPopover,
  ElSelect,
  ElSlider,
  ElSwitch,
  ElTag,
  ElTooltip,
} from 'element-plus'

export const NAMED_COMPONENTS = [ElButton, ElCheckbox, ElInput, ElOption, ElPopover, ElSelect, ElSlider, ElSwitch, ElTag, ElTooltip]

// Each one as a plugin; ElMessage too, so that messages render in the page's application context.
export const NAMED_COMPONENT_PLUGINS = [...NAMED_COMPONENTS, ElMessage]
