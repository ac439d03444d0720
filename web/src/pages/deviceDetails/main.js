import '../../i18n/language.js'
import '../../bridge/install.js'
import 'element-plus/dist/index.css'
import '../../styles/main.css'
import ElementPlus from 'element-plus'
import { createPage } from '../createPage.js'
import { applyStoredTheme } from './detailsTheme.js'
import DeviceDetailsWindowView from './DeviceDetailsWindowView.vue'

applyStoredTheme()
createPage(DeviceDetailsWindowView, { plugins: [ElementPlus] })
