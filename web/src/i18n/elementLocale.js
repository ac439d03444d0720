// The component kit's own texts follow the shown language.
import { computed } from 'vue'
import zhCn from 'element-plus/es/locale/lang/zh-cn'
import zhTw from 'element-plus/es/locale/lang/zh-tw'
import en from 'element-plus/es/locale/lang/en'
import { resolvedLanguage } from './language.js'

export function elementLocaleFor(language) {
  if (language === 'en') return en
  if (language === 'zh-TW') return zhTw
  return zhCn
}

export const elementLocale = computed(() => elementLocaleFor(resolvedLanguage.value))
