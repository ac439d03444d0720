// The pages' scoped styles as the build compiles them: a rule written for the dark theme must
// still name its element. (":global(.dark) .x" compiles to ".dark" alone, which paints the whole
// document and leaves the element in its light colours.)
import fs from 'node:fs'
import path from 'node:path'
import { describe, expect, it } from 'vitest'
import { compileStyle, parse } from 'vue/compiler-sfc'
import { SRC } from './sourceGraph.js'

function vueFiles(folder) {
  return fs.readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(folder, entry.name)
    if (entry.isDirectory()) return vueFiles(full)
    return entry.name.endsWith('.vue') ? [full] : []
  })
}

const THEME_ONLY = /(^|[}\s,])(html)?\.dark\s*\{/

describe('scoped styles', () => {
  it('keep the element in every dark-theme rule', () => {
    const bare = []
    for (const file of vueFiles(SRC)) {
      const { descriptor } = parse(fs.readFileSync(file, 'utf8'), { filename: file })
      for (const style of descriptor.styles.filter((s) => s.scoped)) {
        const { code } = compileStyle({ source: style.content, filename: file, id: 'data-v-test', scoped: true })
        if (THEME_ONLY.test(code)) bare.push(path.relative(SRC, file))
      }
    }
    expect(bare).toEqual([])
  })
})
