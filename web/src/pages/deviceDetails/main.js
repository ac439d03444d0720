import '../../i18n/language.js'
import '../../bridge/install.js'
import 'element-plus/dist/index.css'
import '../../styles/main.css'
import { createPage } from '../createPage.js'
import { windowComponentPlugins } from '../main/namedComponents.js'
import { applyStoredTheme } from './detailsTheme.js'
import DeviceDetailsWindowView from './DeviceDetailsWindowView.vue'

applyStoredTheme()
createPage(DeviceDetailsWindowView, { plugins: windowComponentPlugins('deviceDetails') })
