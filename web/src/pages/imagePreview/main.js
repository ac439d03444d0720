import '../../i18n/language.js'
import '../../bridge/install.js'
import '../../styles/main.css'
import { h } from 'vue'
import { createPage } from '../createPage.js'
import PagePlaceholder from '../PagePlaceholder.vue'

createPage({ render: () => h(PagePlaceholder, { title: '图片预览', icon: '' }) })
