// The main window registers only the kit components its templates name, the settings page's own
// ones when it is first visited: one named in a template but not registered would render as an
// unknown element, and nothing else fails (the component tests mount with the whole library).
import fs from 'node:fs'
import path from 'node:path'
import { describe, expect, it } from 'vitest'
import { camelize, capitalize, createApp } from 'vue'
import { compileScript, compileTemplate, parse } from 'vue/compiler-sfc'
import { NAMED_COMPONENT_PLUGINS, NAMED_COMPONENTS } from '../src/pages/main/namedComponents.js'
import { SETTINGS_COMPONENTS } from '../src/pages/main/settingsComponents.js'
import { createMainRouter } from '../src/pages/main/router.js'
import { DOCUMENTS } from '../vite.config.js'

const SRC = path.resolve(__dirname, '../src')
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

// The component names a file's compiled render code looks up at run time.
function resolvedNames(file) {
  const { descriptor } = parse(fs.readFileSync(file, 'utf8'), { filename: file })
  const code =
    descriptor.script || descriptor.scriptSetup
      ? compileScript(descriptor, { id: 'x', inlineTemplate: true }).content
      : compileTemplate({ source: descriptor.template?.content ?? '', filename: file, id: 'x' }).code
  return [...code.matchAll(/resolveComponent\("([^"]+)"/g)].map((match) => match[1])
}

describe('the main window named components', () => {
  const mainFiles = vueFiles(SRC).filter((file) => !OTHER_WINDOWS.some((folder) => file.startsWith(folder)))
  const registered = new Set(NAMED_COMPONENTS.map((component) => component.name))
  const withSettings = new Set([...registered, ...SETTINGS_COMPONENTS.map((component) => component.name)])

  it('finds the templates that name kit components', () => {
    const naming = mainFiles.filter((file) => resolvedNames(file).some((name) => /^el-?/i.test(name)))
    expect(naming.map((file) => path.relative(SRC, file))).toEqual(
      expect.arrayContaining(['pages/main/shell/NavRail.vue', 'views/settings/GeneralTab.vue']),
    )
  })

  it('registers every kit component a template of the window names', () => {
    const missing = []
    for (const file of mainFiles) {
      for (const name of resolvedNames(file)) {
        if (!/^el-?/i.test(name)) continue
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
