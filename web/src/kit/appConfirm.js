// A confirmation in the kit's dialog, as its own small application. Texts are source texts,
// translated when shown, and reach the page only as text.
import { createApp, h, ref } from 'vue'
import { ElButton, ElCheckbox, ElConfigProvider } from 'element-plus'
import AppDialog from './AppDialog.vue'
import { t } from '../i18n/language.js'
import { elementLocale } from '../i18n/elementLocale.js'

const REMOVE_AFTER_CLOSE_MS = 200

export function appConfirm(message, title, options = {}) {
  const o = options || {}
  return new Promise((resolve, reject) => {
    const host = document.createElement('div')
    document.body.appendChild(host)
    const visible = ref(true)
    const checked = ref(!!o.checkboxDefaultChecked)
    let confirmed = false
    let app = null

    function close() {
      visible.value = false
    }
    function confirm() {
      confirmed = true
      close()
      resolve(o.returnChecked ? checked.value : undefined)
    }
    function closed() {
      if (!confirmed) reject('cancel')
      setTimeout(() => {
        // The page may have replaced the document's body meanwhile (a test's clean-up does):
        // the dialog's nodes are gone then, and unmounting only finds nothing to remove.
        try {
          app.unmount()
        } catch (error) {
          if (host.isConnected) throw error
        }
        host.remove()
      }, REMOVE_AFTER_CLOSE_MS)
    }

    const Confirm = {
      name: 'AppConfirm',
      setup() {
        return () =>
          h(ElConfigProvider, { locale: elementLocale.value }, () =>
            h(
              AppDialog,
              {
                modelValue: visible.value,
                'onUpdate:modelValue': (value) => {
                  if (!value) close()
                },
                title: title || '',
                width: '420px',
                topmost: !!o.topmost,
                closeOnClickModal: o.closeOnClickModal !== false,
                closeOnPressEscape: o.closeOnPressEscape !== false,
                dialogClass: 'app-confirm',
                onClosed: closed,
              },
              {
                default: () => [
                  h('p', { class: 'app-confirm__message' }, t(String(message ?? ''))),
                  o.checkboxText
                    ? h(
                        ElCheckbox,
                        {
                          modelValue: checked.value,
                          'onUpdate:modelValue': (value) => (checked.value = value),
                          class: ['app-confirm__check', o.danger && checked.value ? 'app-confirm__check--danger' : ''],
                        },
                        () => t(o.checkboxText),
                      )
                    : null,
                ],
                footer: () =>
                  h('div', { class: 'app-dialog-actions' }, [
                    o.hideCancel ? null : h(ElButton, { class: 'app-confirm__cancel', onClick: close }, () => t(o.cancelButtonText || '取消')),
                    h(
                      ElButton,
                      { class: 'app-confirm__confirm', type: o.danger ? 'danger' : 'primary', onClick: confirm },
                      () => t(o.confirmButtonText || '确定'),
                    ),
                  ]),
              },
            ),
          )
      },
    }
    app = createApp(Confirm)
    app.config.globalProperties.$t = t
    app.mount(host)
  })
}
