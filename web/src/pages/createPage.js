// The common start of every page application: translation as $t, then mount on #app.
import { createApp } from 'vue'
import { t } from '../i18n/language.js'

export function createPage(root, { plugins = [] } = {}) {
  const app = createApp(root)
  app.config.globalProperties.$t = t
  for (const plugin of plugins) app.use(...(Array.isArray(plugin) ? plugin : [plugin]))
  app.mount('#app')
  return app
}
