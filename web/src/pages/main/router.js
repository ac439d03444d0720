import { createRouter, createWebHashHistory } from 'vue-router'
import EmptyView from '../../views/EmptyView.vue'
import Dashboard from '../../views/dashboard/index.vue'

// The routed pages of the main window; each view fills its route when it lands.
export const routes = [
  // The first page: loaded with the shell, not on demand.
  { path: '/', name: 'dashboard', component: Dashboard },
  { path: '/devices', name: 'devices', component: () => import('../../views/devices/DevicesView.vue') },
  { path: '/settings', name: 'settings', component: () => import('../../views/settings/SettingsView.vue') },
  { path: '/chat', name: 'chat', component: () => import('../../views/chat/ChatView.vue') },
  { path: '/history', name: 'history', component: () => import('../../views/history/index.vue') },
]

export function createMainRouter() {
  return createRouter({ history: createWebHashHistory(), routes })
}
