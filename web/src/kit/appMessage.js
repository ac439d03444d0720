// Short messages in the kit's style. A text or {title, subTitle}; shown only as text.
import { h } from 'vue'
import { ElMessage } from 'element-plus'
import CelebrateIcon from './CelebrateIcon.vue'
import { t } from '../i18n/language.js'

function content(text) {
  if (text && typeof text === 'object' && !Array.isArray(text)) {
    const title = t(String(text.title ?? ''))
    if (!text.subTitle) return title
    return h('div', { class: 'app-message' }, [
      h('div', { class: 'app-message__title' }, title),
      h('div', { class: 'app-message__subtitle' }, t(String(text.subTitle))),
    ])
  }
  return t(String(text ?? ''))
}

function show(type, text, options = {}) {
  const { dangerouslyUseHTMLString: _ignored, ...rest } = options || {}
  return ElMessage({ ...rest, type, message: content(text) })
}

export const appMessage = {
  success: (text, options) => show('success', text, options),
  error: (text, options) => show('error', text, options),
  info: (text, options) => show('info', text, options),
  warning: (text, options) => show('warning', text, options),
  celebrate(text, options = {}) {
    const { dangerouslyUseHTMLString: _ignored, ...rest } = options || {}
    return ElMessage({
      duration: 4000,
      ...rest,
      icon: CelebrateIcon,
      customClass: ['el-message--celebrate', rest.customClass].filter(Boolean).join(' '),
      message: content(text),
    })
  },
}
