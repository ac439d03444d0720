// What the main window's start loads: the modules its entry reaches through static imports. The
// drawers, the pairing code and the Markdown renderer come on demand; a static import of one of
// them from anything the start loads would bring it back into every start, and nothing else fails.
import path from 'node:path'
import { describe, expect, it } from 'vitest'
import { SRC, importGraph } from './sourceGraph.js'

const ENTRY = path.join(SRC, 'pages', 'main', 'main.js')
const ON_DEMAND_FILES = [
  'components/share/ShareDrawer.vue',
  'components/f2f/FaceToFaceDrawer.vue',
  'components/favorites/FavoritesView.vue',
  'components/pairing/QRCodeDialog.vue',
  'kit/markdown.js',
]
const ON_DEMAND_PACKAGES = ['markdown-it', 'dompurify', 'qr-code-styling']

describe('the main window start', () => {
  const start = importGraph(ENTRY)
  const everything = importGraph(ENTRY, { dynamic: true })
  const relative = (files) => [...files].map((file) => path.relative(SRC, file))

  it('draws the shell and the dashboard from what it loads', () => {
    expect(relative(start.files)).toEqual(
      expect.arrayContaining(['pages/main/App.vue', 'views/dashboard/index.vue', 'components/shell/StatusChip.vue']),
    )
  })

  it('leaves the drawers, the pairing code and the Markdown renderer to their first use', () => {
    expect(relative(start.files).filter((file) => ON_DEMAND_FILES.includes(file))).toEqual([])
    expect([...start.packages].filter((name) => ON_DEMAND_PACKAGES.includes(name))).toEqual([])
    // They are still part of the window.
    expect(relative(everything.files)).toEqual(expect.arrayContaining(ON_DEMAND_FILES))
    expect([...everything.packages]).toEqual(expect.arrayContaining(ON_DEMAND_PACKAGES))
  })
})
