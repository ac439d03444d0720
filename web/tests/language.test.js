import { beforeEach, describe, expect, it, vi } from 'vitest'
import keys from './data/translationKeys.json'
import {
  TRANSLATIONS,
  currentLanguage,
  normalizeLanguage,
  resolvedLanguage,
  setLanguage,
  systemLanguageFrom,
  t,
  translate,
} from '../src/i18n/language.js'
import { elementLocaleFor } from '../src/i18n/elementLocale.js'
import { recordingIpc } from './recording.js'
import { chineseLiterals, shownTexts } from './shownTexts.js'
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { favoriteColors } from '../src/stores/favorites/favoriteRules.js'
import { NETWORK_ERRORS, PEER_ERROR_VOCABULARY } from '../src/protocol/peerErrors.js'

const WEB = path.join(path.dirname(fileURLToPath(import.meta.url)), '..')
const placeholders = (text) => (text.match(/\{[A-Za-z0-9_]+\}/g) || []).sort()

describe('translate', () => {
  // Guards the filling of placeholders: 0 must not vanish, missing ones leave nothing, and no
  // parameter object leaves the braces for the caller.
  const cases = [
    { lang: 'en', key: '{n}分钟前', params: { n: 5 }, want: '5 min ago' },
    { lang: 'en', key: '{n}分钟前', params: undefined, want: '{n} min ago' },
    { lang: 'en', key: '{count} 个文件', params: { count: 0 }, want: '0 files' },
    { lang: 'en', key: '快速发送 · {online}/{total} 在线', params: { online: 2 }, want: 'Quick Send · 2/ Online' },
    { lang: 'en', key: '已成功绑定 {name}', params: { name: null }, want: 'Paired with ' },
    { lang: 'zh-CN', key: '{n}分钟前', params: { n: 0 }, want: '0分钟前' },
    { lang: 'zh-CN', key: '{n}分钟前', params: undefined, want: '{n}分钟前' },
    { lang: 'zh-TW', key: '发送给 {name}', params: { name: 'Mac' }, want: '傳送給 Mac' },
    { lang: 'en', key: '前往系统设置', params: undefined, want: 'Open System Settings' },
    { lang: 'zh-TW', key: '前往系统设置', params: undefined, want: '前往系统设置' },
    { lang: 'zh-TW', key: '已置顶', params: undefined, want: TRANSLATIONS['zh-TW']['已置顶'] },
    { lang: 'en', key: '已置顶', params: undefined, want: 'Pinned' },
    { lang: 'en', key: '不在表中的文字', params: undefined, want: '不在表中的文字' },
    { lang: 'en', key: '2. macOS 防火墙与局域网权限', params: undefined, want: '2. macOS 防火墙与局域网权限' },
  ]
  for (const c of cases) {
    it(`${c.lang} ${c.key} ${JSON.stringify(c.params)}`, () => {
      expect(translate(c.lang, c.key, c.params)).toBe(c.want)
    })
  }
})

describe('language values', () => {
  // Guards stored or broadcast values that are not one of the four codes.
  const normalised = [
    ['zh', 'zh-CN'], ['zh-Hans', 'zh-CN'], ['zh-CN', 'zh-CN'],
    ['zh-Hant', 'zh-TW'], ['zh-TW', 'zh-TW'], ['zh-HK', 'zh-TW'],
    ['en', 'en'], ['en-US', 'en'], ['system', 'system'],
    ['fr', 'system'], ['EN', 'system'], ['', 'system'], [null, 'system'], [3, 'system'], [undefined, 'system'],
  ]
  for (const [value, want] of normalised) {
    it(`normalises ${JSON.stringify(value)}`, () => expect(normalizeLanguage(value)).toBe(want))
  }
  const preferred = [
    ['zh-HK', 'zh-TW'], ['zh-TW', 'zh-TW'], ['zh-Hant-CN', 'zh-TW'], ['zh-CN', 'zh-CN'], ['zh', 'zh-CN'],
    ['zh-SG', 'zh-CN'], ['fr-FR', 'en'], ['en-GB', 'en'], ['', 'en'], [undefined, 'en'],
  ]
  for (const [value, want] of preferred) {
    it(`system language from ${JSON.stringify(value)}`, () => expect(systemLanguageFrom(value)).toBe(want))
  }
  it('gives the component kit its pack for the shown language', () => {
    expect(elementLocaleFor('en').name).toBe('en')
    expect(elementLocaleFor('zh-TW').name).toBe('zh-tw')
    expect(elementLocaleFor('zh-CN').name).toBe('zh-cn')
  })
})

describe('translation table', () => {
  it('has the key counts of the table', () => {
    expect(keys.length).toBe(1055)
    expect(new Set(keys).size).toBe(1055)
    expect(Object.keys(TRANSLATIONS['zh-TW']).length).toBe(1053)
    expect(Object.keys(TRANSLATIONS.en).length).toBe(1054)
    const union = new Set([...Object.keys(TRANSLATIONS['zh-TW']), ...Object.keys(TRANSLATIONS.en)])
    expect([...union].sort()).toEqual([...keys].sort())
  })
  it('keeps the one-map keys in their one map', () => {
    for (const k of ['前往系统设置', '请确认设备处于同一局域网，或点击右上角按钮主动扫描']) {
      expect(TRANSLATIONS.en[k]).toBeTruthy()
      expect(TRANSLATIONS['zh-TW'][k]).toBeUndefined()
    }
    // The Traditional-Chinese variant of the scan hint is never shown in English.
    expect(TRANSLATIONS['zh-TW']['请确认装置在同一个区域网络，或点击右上角按钮主动扫描。']).toBeTruthy()
    expect(TRANSLATIONS.en['请确认装置在同一个区域网络，或点击右上角按钮主动扫描。']).toBeUndefined()
  })
  it('shows the texts Traditional Chinese had alone in English as well', () => {
    for (const k of ['已置顶', '打开搜索窗口失败', '已删除分组', '未找到匹配的收藏']) {
      expect(TRANSLATIONS['zh-TW'][k]).toBeTruthy()
      expect(TRANSLATIONS.en[k]).toBeTruthy()
    }
  })
  for (const lang of ['zh-TW', 'en']) {
    it(`${lang}: every entry is filled and keeps its key's placeholders`, () => {
      const broken = Object.entries(TRANSLATIONS[lang]).filter(
        ([k, v]) => typeof v !== 'string' || v === '' || placeholders(k).join() !== placeholders(v).join(),
      )
      expect(broken).toEqual([])
    })
  }
  it('has an English entry for every key with placeholders', () => {
    const withPlaceholders = keys.filter((k) => placeholders(k).length)
    expect(withPlaceholders.length).toBe(57)
    for (const k of withPlaceholders) expect(TRANSLATIONS.en[k]).toBeTruthy()
  })
})

describe('texts shown outside the translating calls', () => {
  // Guards a colour name or a document title reaching an English page in Chinese.
  const titles = fs
    .readdirSync(WEB)
    .filter((name) => name.endsWith('.html'))
    .map((name) => [name, fs.readFileSync(path.join(WEB, name), 'utf8').match(/<title>(.*)<\/title>/)[1]])
  const cases = [
    ...favoriteColors.map((c) => [`colour ${c.key}`, c.label]),
    ...titles.map(([name, title]) => [`title of ${name}`, title]),
  ]
  for (const [what, text] of cases) {
    it(what, () => {
      expect(TRANSLATIONS.en[text]).toBeTruthy()
      expect(TRANSLATIONS['zh-TW'][text]).toBeTruthy()
    })
  }
})

describe('the error vocabulary', () => {
  // The English of each peer error message stands beside its code; the table must give it word
  // for word, or a failed send reads differently from the vocabulary.
  const rows = [
    ...Object.entries(PEER_ERROR_VOCABULARY).map(([code, row]) => [code, row]),
    ...NETWORK_ERRORS.map((row) => [row.fragments[0], row]),
  ]
  for (const [name, { message, en }] of rows) {
    it(name, () => {
      if (en === null) {
        // A message without an entry is shown in Simplified Chinese in every language.
        expect(TRANSLATIONS.en[message]).toBeUndefined()
        expect(TRANSLATIONS['zh-TW'][message]).toBeUndefined()
        return
      }
      expect(TRANSLATIONS.en[message]).toBe(en)
      expect(TRANSLATIONS['zh-TW'][message]).toBeTruthy()
    })
  }
})

describe('shown texts', () => {
  const { keyed, untranslated } = shownTexts()
  // The keys that the table keeps in one language's map only.
  const oneMap = new Set(['前往系统设置', '请确认设备处于同一局域网，或点击右上角按钮主动扫描'])

  it('finds the texts the pages show', () => {
    expect(keyed.get('图片已失效')).toMatch(/ChatSearchView\.vue$/)
    expect(keyed.get('确定要取消此次传输吗？\n已传输的部分将被丢弃。')).toMatch(/transferService\.js$/)
    expect(keyed.size).toBeGreaterThan(500)
  })
  it('shows no Chinese text in a template without passing it through the table', () => {
    expect(untranslated).toEqual([])
  })
  // The texts that stay Simplified Chinese in every language, each with its reason.
  const staysChinese = new Map([
    ['对方拒绝了本次投送', 'a face-to-face refusal, shown in Simplified Chinese in every language'],
    ['对方未打开面对面快传页面', 'a face-to-face refusal'],
    ['对方已将本设备加入黑名单', 'a face-to-face refusal'],
    ['网络地址不一致，请确认双方在同一局域网', 'a face-to-face refusal'],
    ['面对面快传授权已失效，请重新投送', 'a face-to-face refusal'],
    ['对方无响应，请确认其仍在此页面', 'a face-to-face refusal'],
    ['身份验证失败：该地址上的设备不是要找的设备', 'a peer error message without a translation'],
    ['接收到新文件', 'an announcement: the banners are not translated'],
    ['[收到一条新消息]', 'an announcement'],
    ['新消息', 'an announcement'],
    ['收到文本', 'an announcement'],
    ['，此操作不可撤销', 'a suffix joined to a key that has its entries'],
  ])
  it('leaves no Chinese literal of the sources without an entry, except those that stay Chinese', () => {
    const missing = [...chineseLiterals()]
      .filter(([text]) => !staysChinese.has(text) && !(text in TRANSLATIONS.en))
      .map(([text, where]) => `${where}: ${text}`)
    expect(missing).toEqual([])
  })
  for (const lang of ['en', 'zh-TW']) {
    it(`${lang}: every shown text has an entry`, () => {
      const missing = [...keyed].filter(([text]) => !oneMap.has(text) && !(text in TRANSLATIONS[lang])).map(([text, file]) => `${file}: ${text}`)
      expect(missing).toEqual([])
    })
  }
})

describe('the chosen language', () => {
  beforeEach(() => {
    localStorage.clear()
    currentLanguage.value = 'system'
  })
  it('is stored in the record, broadcast, and changes t at once', () => {
    const ipc = recordingIpc()
    window.electron = { ipcRenderer: ipc }
    localStorage.setItem('app-settings', JSON.stringify({ deviceName: 'Desk', language: 'zh-CN' }))
    setLanguage('en-US')
    expect(JSON.parse(localStorage.getItem('app-settings'))).toEqual({ deviceName: 'Desk', language: 'en' })
    expect(ipc.calls).toEqual([{ kind: 'send', channel: 'app-language-updated', args: ['en'] }])
    expect(resolvedLanguage.value).toBe('en')
    expect(t('设置')).toBe('Settings')
    delete window.electron
  })
  it('replaces an unreadable record rather than failing', () => {
    window.electron = { ipcRenderer: recordingIpc() }
    localStorage.setItem('app-settings', '{not json')
    setLanguage('zh-TW')
    expect(JSON.parse(localStorage.getItem('app-settings'))).toEqual({ language: 'zh-TW' })
    delete window.electron
  })
  it('follows another window through the storage notification', () => {
    const event = new StorageEvent('storage', { key: 'app-settings', newValue: JSON.stringify({ language: 'zh-HK' }) })
    window.dispatchEvent(event)
    expect(currentLanguage.value).toBe('zh-TW')
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    window.dispatchEvent(new StorageEvent('storage', { key: 'app-settings', newValue: '{bad' }))
    expect(currentLanguage.value).toBe('zh-TW')
    expect(error.mock.calls[0][0]).toBe('[useLanguage] 响应 storage 事件失败:')
  })
})

describe('the language at load', () => {
  // Each case loads the module afresh over a given record.
  const cases = [
    { record: null, want: 'system' },
    { record: JSON.stringify({ language: 'zh-TW' }), want: 'zh-TW' },
    { record: JSON.stringify({ language: 'klingon' }), want: 'system' },
    { record: JSON.stringify({ deviceName: 'x' }), want: 'system' },
    { record: '{broken', want: 'system' },
  ]
  for (const c of cases) {
    it(`record ${c.record}`, async () => {
      vi.resetModules()
      localStorage.clear()
      if (c.record !== null) localStorage.setItem('app-settings', c.record)
      vi.spyOn(console, 'error').mockImplementation(() => {})
      const mod = await import('../src/i18n/language.js')
      expect(mod.currentLanguage.value).toBe(c.want)
    })
  }
  it('follows the native event in an open window', async () => {
    vi.resetModules()
    localStorage.clear()
    const handlers = []
    window.__velmarenShell = { listen: (e, h) => { handlers.push([e, h]); return () => {} } }
    const mod = await import('../src/i18n/language.js')
    await Promise.resolve()
    const [event, handler] = handlers[0]
    expect(event).toBe('app-language-updated')
    handler('en')
    expect(mod.t('关闭')).toBe('Close')
    handler('')
    expect(mod.currentLanguage.value).toBe('en')
    delete window.__velmarenShell
  })
})
