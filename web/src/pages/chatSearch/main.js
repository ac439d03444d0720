import '../../i18n/language.js'
import '../../bridge/install.js'
import '../../styles/fonts.css'
import '../../styles/main.css'
import { createPage } from '../createPage.js'
import ChatSearchView from './ChatSearchView.vue'

createPage(ChatSearchView)
