import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath } from 'node:url'

// One document per native window; the shell loads them by these file names.
export const DOCUMENTS = [
  'index',
  'about',
  'chatPopup',
  'chatSearch',
  'deviceDetails',
  'floatWidget',
  'imagePreview',
  'markdownEditor',
]

const here = (file) => fileURLToPath(new URL(file, import.meta.url))

export default defineConfig({
  base: '/',
  plugins: [vue()],
  build: {
    // The shell's web view is Chromium 102: nothing newer may reach the output.
    target: 'chrome102',
    cssTarget: 'chrome102',
    outDir: 'dist',
    emptyOutDir: true,
    chunkSizeWarningLimit: 1500,
    rollupOptions: {
      input: Object.fromEntries(DOCUMENTS.map((name) => [name, here(`./${name}.html`)])),
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.js'],
    restoreMocks: true,
    // The suite runs beside the rest of the build's tests: mounting the shell takes seconds on a
    // loaded machine.
    testTimeout: 20000,
  },
})
