// The main window registers only the kit components its templates name, the settings page's own
// ones when it is first visited: one named in a template but not registered would render as an
// unknown element, and nothing else fails (the component tests mount with the whole library).
import fs from 'node:fs'
import path from 'node:path'
import { describe, expect, it } from 'vitest'
import { camelize, capitalize, createApp } from 'vue'
import { NAMED_COMPONENT_PLUGINS, NAMED_COMPONENTS, WINDOW_COMPONENTS, windowComponentPlugins } from '../src/pages/main/namedComponents.js'
import { SETTINGS_COMPONENTS } from '../src/pages/main/settingsComponents.js'
import { createMainRouter } from '../src/pages/main/router.js'
import { DOCUMENTS } from '../vite.config.js'
import { SRC, importGraph, kitImports, resolvedNames } from './sourceGraph.js'

// The other windows' own folders; everything else may be drawn in the main window.
const OTHER_WINDOWS = DOCUMENTS.filter((name) => name !== 'index').map((name) => path.join(SRC, 'pages', name) + path.sep)
const SETTINGS = path.join(SRC, 'views', 'settings') + path.sep

function vueFiles(folder) {
  return fs.readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const file = path.join(folder, entry.name)
    if (entry.isDirectory()) return vueFiles(file)
    return file.endsWith('.vue') ? [file] : []
  })
}

const kitName = (name) => /^el-?/i.test(name)

describe('the main window named components', () => {
  const mainFiles = vueFiles(SRC).filter((file) => !OTHER_WINDOWS.some((folder) => file.startsWith(folder)))
  const registered = new Set(NAMED_COMPONENTS.map((component) => component.name))
  const withSettings = new Set([...registered, ...SETTINGS_COMPONENTS.map((component) => component.name)])

  it('finds the templates that name kit components', () => {
    const naming = mainFiles.filter((file) => resolvedNames(file).some(kitName))
    expect(naming.map((file) => path.relative(SRC, file))).toEqual(
      expect.arrayContaining(['pages/main/shell/NavRail.vue', 'views/settings/GeneralTab.vue']),
    )
  })

  it('registers every kit component a template of the window names', () => {
    const missing = []
    for (const file of mainFiles) {
      for (const name of resolvedNames(file)) {
        if (!kitName(name)) continue
        const component = capitalize(camelize(name))
        if (!(file.startsWith(SETTINGS) ? withSettings : registered).has(component)) missing.push(`${path.relative(SRC, file)}: ${name}`)
      }
    }
    expect(missing).toEqual([])
  })

  it('registers the settings page\'s own ones on the first visit, before the page is drawn', async () => {
    const app = createApp({ render: () => null })
    for (const plugin of NAMED_COMPONENT_PLUGINS) app.use(plugin)
    const router = createMainRouter()
    app.use(router)
    await router.push('/devices')
    for (const component of SETTINGS_COMPONENTS) expect(app.component(component.name)).toBeUndefined()
    await router.push('/settings')
    expect(router.currentRoute.value.matched[0].components.default.__name).toBe('SettingsView')
    for (const component of SETTINGS_COMPONENTS) expect(app.component(component.name)).toBe(component)
    await router.push('/')
    await router.push('/settings')
    expect(router.currentRoute.value.name).toBe('settings')
  })
})

describe('the secondary windows named components', () => {
  // Every template the window's entry reaches, on-demand imports included.
  const templatesOf = (name) => [...importGraph(path.join(SRC, 'pages', name, 'main.js'), { dynamic: true }).files].filter((file) => file.endsWith('.vue'))

  it('reaches the templates of each window, and the kit components they name', () => {
    const chatPopup = templatesOf('chatPopup').map((file) => path.relative(SRC, file))
    expect(chatPopup).toEqual(expect.arrayContaining(['pages/chatPopup/ChatPopupView.vue', 'views/chat/ChatArea.vue', 'components/clipboard/PasteConfirmDialog.vue']))
    expect(templatesOf('deviceDetails').map((file) => path.relative(SRC, file))).toContain('pages/deviceDetails/DeviceDetailsWindowView.vue')
  })

  it.each(Object.keys(WINDOW_COMPONENTS))('%s registers every kit component its templates name, and nothing else of the library', (name) => {
    const registered = new Set(WINDOW_COMPONENTS[name].map((component) => component.name))
    const named = new Set()
    const missing = []
    for (const file of templatesOf(name)) {
      for (const found of resolvedNames(file)) {
        if (found.startsWith('v-') && !['v-model', 'v-show'].includes(found)) missing.push(`${path.relative(SRC, file)}: directive ${found}`)
        if (!kitName(found)) continue
        const component = capitalize(camelize(found))
        named.add(component)
        if (!registered.has(component)) missing.push(`${path.relative(SRC, file)}: ${found}`)
      }
    }
    expect(missing).toEqual([])
    expect([...registered].filter((component) => !named.has(component))).toEqual([])

    const app = createApp({ render: () => null })
    for (const plugin of windowComponentPlugins(name)) app.use(plugin)
    for (const component of named) expect(app.component(component), component).toBeDefined()
  })
})

describe('the main window kit styles', () => {
  const styled = new Set(
    [...fs.readFileSync(path.join(SRC, 'pages/main/elementStyles.js'), 'utf8').matchAll(/'element-plus\/es\/components\/([a-z-]+)\/style\/css'/g)].map((match) => match[1]),
  )
  // Every component of the window, drawn at its start or later: imported by name or named in a template.
  const files = [...importGraph(path.join(SRC, 'pages/main/main.js'), { dynamic: true }).files].filter((file) => /\.(js|vue)$/.test(file))
  const used = new Set()
  for (const file of files) {
    for (const name of kitImports(file)) if (/^El[A-Z]/.test(name)) used.add(name.slice(2))
    if (file.endsWith('.vue')) for (const name of resolvedNames(file)) if (kitName(name)) used.add(capitalize(camelize(name)).slice(2))
  }
  const folder = (name) => name.replace(/[A-Z]/g, (letter, at) => (at ? '-' : '') + letter.toLowerCase())

  it('finds the components of the window', () => {
    expect([...used]).toEqual(expect.arrayContaining(['Button', 'Drawer', 'Popover', 'Select', 'Message', 'ConfigProvider']))
  })

  it('brings the style of each one, and of nothing the window does not use', () => {
    const wanted = new Set([...used].map(folder))
    expect([...wanted].filter((name) => !styled.has(name))).toEqual([])
    expect([...styled].filter((name) => name !== 'base' && !wanted.has(name))).toEqual([])
    for (const name of styled) expect(fs.existsSync(path.join(__dirname, '../node_modules/element-plus/es/components', name, 'style/css.mjs')), name).toBe(true)
  })
})
