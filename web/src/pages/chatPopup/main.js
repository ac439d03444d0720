import '../../i18n/language.js'
import '../../bridge/install.js'
import 'element-plus/dist/index.css'
import '../../styles/fonts.css'
import '../../styles/main.css'
import ElementPlus from 'element-plus'
import { createPage } from '../createPage.js'
import ChatPopupView from './ChatPopupView.vue'

createPage(ChatPopupView, { plugins: [ElementPlus] })
