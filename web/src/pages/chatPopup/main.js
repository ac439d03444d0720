import '../../i18n/language.js'
import '../../bridge/install.js'
import 'element-plus/dist/index.css'
import '../../styles/fonts.css'
import '../../styles/main.css'
import { createPage } from '../createPage.js'
import { windowComponentPlugins } from '../main/namedComponents.js'
import ChatPopupView from './ChatPopupView.vue'

createPage(ChatPopupView, { plugins: windowComponentPlugins('chatPopup') })
