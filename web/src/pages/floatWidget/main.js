import '../../i18n/language.js'
import '../../bridge/install.js'
import '../../styles/main.css'
import { createPage } from '../createPage.js'
import { applyWidgetTheme } from './widgetTheme.js'
import FloatWidgetView from './FloatWidgetView.vue'

// The theme is in place before the first paint; the window itself stays transparent.
applyWidgetTheme()
createPage(FloatWidgetView)
