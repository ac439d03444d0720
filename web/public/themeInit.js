// Runs before any style sheet so that a window never flashes the wrong background.
// Kept as a plain script (no module, no imports): it must work before the page bundle loads.
;(function () {
  try {
    var stored = window.localStorage.getItem('theme-mode')
    var mode = stored === 'light' || stored === 'dark' || stored === 'auto' ? stored : 'auto'
    var prefersDark = !!(window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches)
    var dark = mode === 'dark' || (mode === 'auto' && prefersDark)
    var root = document.documentElement
    if (dark) {
      root.classList.add('dark')
      root.style.backgroundColor = '#090b1a'
      root.style.colorScheme = mode === 'auto' ? 'light dark' : 'dark'
    } else {
      root.classList.remove('dark')
      root.style.backgroundColor = '#f8fafc'
      root.style.colorScheme = mode === 'auto' ? 'light dark' : 'light'
    }
  } catch (error) {
    console.error('[themeInit] failed to apply the stored theme:', error)
  }
})()
