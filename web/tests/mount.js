// Mounts a real component into the happy-dom document the way the pages do ($t, Element Plus).
import { createApp, h, nextTick } from 'vue'
import ElementPlus from 'element-plus'
import { t } from '../src/i18n/language.js'

const live = new Set()

// Unmounts whatever a test left mounted, so that no earlier instance answers a later test.
export function unmountAll() {
  for (const m of [...live]) m.unmount()
}

export function mount(component, props = {}, { slots, plugins = [] } = {}) {
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp({ render: () => h(component, props, slots) })
  app.config.globalProperties.$t = t
  app.use(ElementPlus)
  for (const plugin of plugins) app.use(...(Array.isArray(plugin) ? plugin : [plugin]))
  const vm = app.mount(host)
  const mounted = {
    app,
    host,
    vm,
    unmount() {
      if (!live.delete(mounted)) return
      app.unmount()
      host.remove()
    },
  }
  live.add(mounted)
  return mounted
}

export async function settle(rounds = 3) {
  for (let i = 0; i < rounds; i++) {
    await nextTick()
    await new Promise((resolve) => setTimeout(resolve, 0))
  }
}
