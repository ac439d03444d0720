import '../../i18n/language.js'
import '../../bridge/install.js'
import '../../styles/fonts.css'
import '../../styles/main.css'
import { createPage } from '../createPage.js'
import MarkdownEditorWindowView from './MarkdownEditorWindowView.vue'

createPage(MarkdownEditorWindowView)
