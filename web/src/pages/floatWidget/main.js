import '../../i18n/language.js'
import '../../bridge/install.js'
import '../../styles/main.css'
import { h } from 'vue'
import { createPage } from '../createPage.js'

// The widget window is transparent; its view draws its own surface when it lands.
createPage({ render: () => h('div', { class: 'h-full w-full' }) })
