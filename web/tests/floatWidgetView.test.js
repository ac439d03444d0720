import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { h, ref } from 'vue'
import '../src/bridge/install.js'
import FloatWidgetView from '../src/pages/floatWidget/FloatWidgetView.vue'
import { cardMenu, panelMenu } from '../src/pages/floatWidget/widgetMenus.js'
import { applyWidgetTheme, widgetThemeMode } from '../src/pages/floatWidget/widgetTheme.js'
import { currentLanguage } from '../src/i18n/language.js'
import { mount, settle, unmountAll } from './mount.js'
import { recordingShell } from './recording.js'

let shell
beforeEach(() => {
  localStorage.clear()
  shell = recordingShell()
  shell.label = 'floatWidget'
  shell.emits = []
  shell.emit = (event, payload) => shell.emits.push([event, payload])
  shell.onDragDrop = () => () => {}
  shell.answers['get-current-device'] = { ip: '10.0.0.1' }
  shell.answers['db:devices:getAll'] = [
    { id: 'a', name: 'Phone', ip: '10.0.0.2', status: 'online' },
    { id: 'b', name: 'Laptop', ip: '10.0.0.3', status: 'offline' },
  ]
  window.__velmarenShell = shell
  for (const level of ['log', 'error']) vi.spyOn(console, level).mockImplementation(() => {})
})
afterEach(() => {
  unmountAll()
  document.body.innerHTML = ''
  delete window.__velmarenShell
  delete window.__FLOAT_WIDGET_THEME__
  currentLanguage.value = 'system'
})

const sizeCalls = () => shell.invokes.filter((c) => c.channel === 'float-widget-set-size').map((c) => c.args.slice(0, 2))

describe('the widget page', () => {
  it('starts as the 80 × 80 orb on top; a press without moving expands it to 320 × 247', async () => {
    const view = mount(FloatWidgetView)
    await settle()
    expect(shell.invokes.find((c) => c.channel === 'window-set-always-on-top').args).toEqual([true])
    expect(sizeCalls()).toEqual([[80, 80]])
    const orb = view.host.querySelector('.float-widget__orb')
    orb.dispatchEvent(new MouseEvent('mousedown', { button: 0, screenX: 10, screenY: 10, bubbles: true }))
    orb.dispatchEvent(new MouseEvent('mouseup', { button: 0, screenX: 11, screenY: 10, bubbles: true }))
    await settle()
    expect(sizeCalls()).toEqual([[80, 80], [320, 247]])
    const cards = [...view.host.querySelectorAll('.widget-card')]
    expect(cards.map((c) => c.getAttribute('data-device-id'))).toEqual(['a', 'b'])
    expect(cards[1].disabled).toBe(true)
  })

  it('a press that moves more than 2 px drags the window instead', async () => {
    const view = mount(FloatWidgetView)
    await settle()
    const orb = view.host.querySelector('.float-widget__orb')
    orb.dispatchEvent(new MouseEvent('mousedown', { button: 0, screenX: 10, screenY: 10, bubbles: true }))
    orb.dispatchEvent(new MouseEvent('mousemove', { screenX: 13, screenY: 10, bubbles: true }))
    orb.dispatchEvent(new MouseEvent('mouseup', { button: 0, screenX: 13, screenY: 10, bubbles: true }))
    await settle()
    expect(shell.sends.map((s) => s.channel)).toContain('window-drag')
    expect(sizeCalls()).toEqual([[80, 80]])
  })

  it('a right click pops the native menu up, translated, and runs the chosen item', async () => {
    const asked = []
    shell.call = (facility, args) => {
      asked.push([facility, args])
      return Promise.resolve(facility === 'menu:popup' ? 'expand' : null)
    }
    currentLanguage.value = 'en'
    const view = mount(FloatWidgetView)
    await settle()
    view.host.querySelector('.float-widget__orb').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }))
    await settle()
    expect(asked[0][0]).toBe('menu:popup')
    expect(asked[0][1].items.map((i) => i.label || '-')).toEqual(['Expand', '-', 'Show Main Window', 'Close Floating Orb', 'Quit VelMaren'])
    expect(sizeCalls()).toEqual([[80, 80], [320, 247]])
  })

  it('a sending card shows its state and percentage', async () => {
    currentLanguage.value = 'en'
    const exposed = ref(null)
    const view = mount({ setup: () => () => h(FloatWidgetView, { ref: exposed }) })
    await settle()
    const { widget } = exposed.value
    widget.expand()
    await widget.sendText('a', 'hello')
    const { requestId } = shell.emits.find(([e]) => e === 'float-widget:send')[1]
    widget.onProgress({ requestId, deviceId: 'a', progress: 12 })
    await settle()
    expect(view.host.querySelector('[data-device-id="a"] .widget-card__state').textContent).toBe('Sending 12%')
  })

  it('device names reach the page only as text', async () => {
    shell.answers['db:devices:getAll'] = [{ id: 'x', name: '<img src=x onerror=alert(1)>', ip: '10.0.0.5', status: 'online' }]
    const view = mount(FloatWidgetView)
    await settle()
    view.host.querySelector('.float-widget__orb').dispatchEvent(new MouseEvent('mousedown', { button: 0, bubbles: true }))
    view.host.querySelector('.float-widget__orb').dispatchEvent(new MouseEvent('mouseup', { button: 0, bubbles: true }))
    await settle()
    expect(view.host.querySelector('.widget-card img[src="x"]')).toBeNull()
    expect(view.host.querySelector('.widget-card__name').textContent).toBe('<img src=x onerror=alert(1)>')
  })
})

describe('menus and theme', () => {
  it('card menus: cancel while cancellable, send choices while online and idle', () => {
    const ids = (items) => items.map((i) => i.id || '-')
    expect(ids(cardMenu({ online: true, sendState: { status: 'sending', cancellable: true } }))).toEqual(['cancel', '-', 'details', '-', 'collapse', 'close'])
    expect(ids(cardMenu({ online: true, inFlight: false }))).toEqual(['select-files', 'from-clipboard', '-', 'details', '-', 'collapse', 'close'])
    expect(ids(cardMenu({ online: false }))).toEqual(['details', '-', 'collapse', 'close'])
    expect(ids(panelMenu())).toEqual(['collapse', 'expand', '-', 'show-main', 'close', 'quit'])
  })

  it('theme: the given mode, else the injected one, else the stored one, else auto', () => {
    expect(widgetThemeMode('dark', 'light', 'light')).toBe('dark')
    expect(widgetThemeMode(undefined, 'light', 'dark')).toBe('light')
    expect(widgetThemeMode(undefined, undefined, 'dark')).toBe('dark')
    expect(widgetThemeMode(undefined, 'nonsense', null)).toBe('auto')
    window.__FLOAT_WIDGET_THEME__ = 'dark'
    expect(applyWidgetTheme()).toBe('dark')
    expect(document.documentElement.classList.contains('dark')).toBe(true)
    expect(document.documentElement.dataset.theme).toBe('dark')
  })
})
