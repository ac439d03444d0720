import '../../i18n/language.js'
import '../../bridge/install.js'
import '../../styles/main.css'
import { createPage } from '../createPage.js'
import AboutView from '../../views/about/AboutView.vue'

createPage(AboutView)
