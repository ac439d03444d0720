// The main window's composition root: the language and the bridge first, then the page's
// services and stores, handed to the app shell through its seams and to the routed pages as the
// main stores. Nothing below pages/ imports this folder: what the shell needs reaches it from here.
import '../../i18n/language.js'
import '../../bridge/install.js'
import './elementStyles.js'
import '../../styles/fonts.css'
import '../../styles/main.css'
import { createPage } from '../createPage.js'
import { installMainServices } from '../../services/mainServices.js'
import { MAIN_STORES_KEY, mainStores } from '../../stores/mainStores.js'
import { shellSeams } from './shell/seams.js'
import { installMainStores } from './mainSeams.js'
import { installClipboardSync } from './installClipboardSync.js'
import { installFloatWidgetHost } from './installFloatWidgetHost.js'
import { createMainRouter } from './router.js'
import { NAMED_COMPONENT_PLUGINS } from './namedComponents.js'
import App from './App.vue'

installMainServices()
// The device store loads before the shell is drawn, so the rail and the tray start from it.
installMainStores()
installClipboardSync()
installFloatWidgetHost()
createPage(App, {
  plugins: [...NAMED_COMPONENT_PLUGINS, createMainRouter()],
  setup(app) {
    app.provide(MAIN_STORES_KEY, mainStores())
  },
})
shellSeams.startFloatWidgetHost()
