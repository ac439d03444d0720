// The widget host of the main window, started once its page script has loaded.
import { watch } from 'vue'
import { currentWindowLabel, emitTo, listen } from '../../bridge/shellFacilities.js'
import { fillShellSeams } from './shell/seams.js'
import { useTransferService } from '../../stores/transfers/mainService.js'
import { useThemeStore } from '../../theme/themeStore.js'
import { createFloatWidgetHost } from '../../components/floatWidget/floatWidgetHost.js'

export function installFloatWidgetHost(ipc = window.electron.ipcRenderer) {
  let host = null
  fillShellSeams({
    startFloatWidgetHost: () => {
      if (host || currentWindowLabel() !== 'main') return
      const theme = useThemeStore()
      host = createFloatWidgetHost({
        ipc,
        listen,
        emitTo,
        transfer: () => useTransferService(),
        theme: () => theme.currentTheme.value,
        onThemeChange: (push) => watch(theme.currentTheme, push),
      })
      host.start()
    },
  })
}
