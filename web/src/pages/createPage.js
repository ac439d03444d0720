// The common start of every page application: translation as $t (and for the bridge's dialog
// titles), the kit's styles, the video metadata answered inside the page, then mount on #app.
import { createApp } from 'vue'
import { t } from '../i18n/language.js'
import { registerPageServices } from '../bridge/pageServices.js'
import { createVideoMetaService } from '../kit/videoMeta.js'
import '../kit/kit.css'

export function createPage(root, { plugins = [], setup } = {}) {
  registerPageServices({ videoMeta: createVideoMetaService(), translate: t })
  const app = createApp(root)
  app.config.globalProperties.$t = t
  for (const plugin of plugins) app.use(...(Array.isArray(plugin) ? plugin : [plugin]))
  if (setup) setup(app)
  app.mount('#app')
  return app
}
