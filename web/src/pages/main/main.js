import '../../i18n/language.js'
import '../../bridge/install.js'
import './elementStyles.js'
import '../../styles/fonts.css'
import '../../styles/main.css'
import { createPage } from '../createPage.js'
import { installMainServices } from '../../services/mainServices.js'
import { shellSeams } from './shell/seams.js'
import { installMainStores, MAIN_STORES_KEY, mainStores } from './mainSeams.js'
import { useDeviceStore } from '../../stores/deviceStore.js'
import { installClipboardSync } from './installClipboardSync.js'
import { installFloatWidgetHost } from './installFloatWidgetHost.js'
import { createMainRouter } from './router.js'
import { NAMED_COMPONENT_PLUGINS } from './namedComponents.js'
import App from './App.vue'

installMainServices()
installMainStores()
// The device store loads before the shell is drawn, so the rail and the tray start from it.
useDeviceStore()
installClipboardSync()
installFloatWidgetHost()
createPage(App, {
  plugins: [...NAMED_COMPONENT_PLUGINS, createMainRouter()],
  setup(app) {
    app.provide(MAIN_STORES_KEY, mainStores())
  },
})
shellSeams.startFloatWidgetHost()
