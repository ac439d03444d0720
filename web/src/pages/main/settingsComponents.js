// The kit's components that only the settings page's templates name (see namedComponents.js).
import { ElOption, ElSelect, ElSlider, ElTag } from 'element-plus'

export const SETTINGS_COMPONENTS = [ElOption, ElSelect, ElSlider, ElTag]
