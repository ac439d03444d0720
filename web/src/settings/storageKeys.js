// Page-storage keys shared by several modules.
export const APP_SETTINGS_KEY = 'app-settings'
export const THEME_MODE_KEY = 'theme-mode'
