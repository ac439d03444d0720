// The common start of every page application: translation as $t (and for the bridge's dialog
// titles), the kit's styles, the video metadata answered inside the page, then mount on #app.
import { createApp, watch } from 'vue'
import { resolvedLanguage, t } from '../i18n/language.js'
import { registerPageServices } from '../bridge/pageServices.js'
import { createVideoMetaService } from '../kit/videoMeta.js'
import '../kit/kit.css'

// The document's title is written in the source language like every text: it is shown in the
// page's language, and follows a change of language until the page gives itself a title.
export function translateDocumentTitle(doc = document) {
  const source = doc.title
  if (!source) return
  let shown = null
  watch(
    resolvedLanguage,
    () => {
      if (shown !== null && doc.title !== shown) return
      shown = t(source)
      doc.title = shown
    },
    { immediate: true },
  )
}

export function createPage(root, { plugins = [], setup } = {}) {
  registerPageServices({ videoMeta: createVideoMetaService(), translate: t })
  translateDocumentTitle()
  const app = createApp(root)
  app.config.globalProperties.$t = t
  for (const plugin of plugins) app.use(...(Array.isArray(plugin) ? plugin : [plugin]))
  if (setup) setup(app)
  app.mount('#app')
  return app
}
