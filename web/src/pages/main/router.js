import { createRouter, createWebHashHistory } from 'vue-router'
import EmptyView from '../../views/EmptyView.vue'
import Dashboard from '../../views/dashboard/index.vue'
import { registerSettingsComponents } from './namedComponents.js'

// The routed pages of the main window; each view fills its route when it lands. The settings page
// also brings the kit components that only its templates name, registered on the router's
// application before the page is drawn.
function mainRoutes(application) {
  return [
    // The first page: loaded with the shell, not on demand.
    { path: '/', name: 'dashboard', component: Dashboard },
    { path: '/devices', name: 'devices', component: () => import('../../views/devices/DevicesView.vue') },
    {
      path: '/settings',
      name: 'settings',
      component: async () => {
        const app = application()
        const [view] = await Promise.all([import('../../views/settings/SettingsView.vue'), app && registerSettingsComponents(app)])
        return view
      },
    },
    { path: '/chat', name: 'chat', component: () => import('../../views/chat/ChatView.vue') },
    { path: '/history', name: 'history', component: () => import('../../views/history/index.vue') },
  ]
}

export function createMainRouter() {
  let app = null
  const router = createRouter({ history: createWebHashHistory(), routes: mainRoutes(() => app) })
  const install = router.install.bind(router)
  router.install = (target) => {
    app = target
    install(target)
  }
  return router
}
