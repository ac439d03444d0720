// The Chinese texts that the pages' sources show: literal arguments of the translating calls
// ($t, t, the toasts and the confirmation with its button and box texts), and template text that
// would reach the screen untranslated.
import fs from 'node:fs'
import path from 'node:path'
import { parse } from 'vue/compiler-sfc'
import { SRC } from './sourceGraph.js'

const IDEOGRAPH = /[\u3400-\u9fff]/
const LITERAL = String.raw`'((?:[^'\\\n]|\\.)*)'`
const SHOWN = new RegExp(
  String.raw`(?:\$t|(?<![\w.$])t|appMessage\.(?:success|warning|error|info)|appConfirm)\(\s*${LITERAL}|(?:confirmButtonText|cancelButtonText|checkboxText):\s*${LITERAL}`,
  'g',
)

function sources(dir, out = []) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name)
    if (entry.isDirectory()) sources(full, out)
    else if (/\.(vue|js)$/.test(entry.name)) out.push(full)
  }
  return out
}

// A single-quoted literal's value.
const valueOf = (body) => JSON.parse(`"${body.replace(/\\'/g, "'").replace(/"/g, '\\"')}"`)

export function shownTexts(root = SRC) {
  const keyed = new Map()
  const untranslated = []
  for (const file of sources(root)) {
    const text = fs.readFileSync(file, 'utf8')
    const where = path.relative(root, file)
    for (const match of text.matchAll(SHOWN)) {
      const value = valueOf(match[1] ?? match[2])
      if (IDEOGRAPH.test(value) && !keyed.has(value)) keyed.set(value, where)
    }
    if (!file.endsWith('.vue')) continue
    const template = parse(text, { filename: file }).descriptor.template
    const visit = (node) => {
      if (node.type === 2 && IDEOGRAPH.test(node.content)) untranslated.push(`${where}: ${node.content.trim()}`)
      for (const child of node.children || []) visit(child)
    }
    if (template) visit(template.ast)
  }
  return { keyed, untranslated }
}

// Every Chinese single-quoted literal of the sources outside logging, with the first place it
// stands: texts that reach the screen through a variable ($t(error), a label table) included.
export function chineseLiterals(root = SRC) {
  const found = new Map()
  const literal = new RegExp(LITERAL, 'g')
  for (const file of sources(root)) {
    const where = path.relative(root, file)
    fs.readFileSync(file, 'utf8').split('\n').forEach((line, i) => {
      if (line.includes('console.')) return
      for (const match of line.matchAll(literal)) {
        const value = valueOf(match[1])
        if (IDEOGRAPH.test(value) && !found.has(value)) found.set(value, `${where}:${i + 1}`)
      }
    })
  }
  return found
}
