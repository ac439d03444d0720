// The pages' sources as the build sees them: the modules a document's entry reaches through
// static imports (what its start loads, before any on-demand import), and the component names a
// template looks up at run time.
import fs from 'node:fs'
import path from 'node:path'
import { compileScript, compileTemplate, parse } from 'vue/compiler-sfc'

export const SRC = path.resolve(__dirname, '../src')

const STATIC_IMPORT = /^\s*(?:import|export)\s[^;'"()]*?from\s*['"]([^'"]+)['"]|^\s*import\s*['"]([^'"]+)['"]/gm
const DYNAMIC_IMPORT = /\bimport\(\s*['"]([^'"]+)['"]\s*\)/g

function scriptOf(file) {
  const text = fs.readFileSync(file, 'utf8')
  if (!file.endsWith('.vue')) return text
  const { descriptor } = parse(text, { filename: file })
  return [descriptor.script?.content, descriptor.scriptSetup?.content].filter(Boolean).join('\n')
}

function resolveLocal(from, spec) {
  const base = path.resolve(path.dirname(from), spec.replace(/\?.*$/, ''))
  for (const candidate of [base, `${base}.js`, `${base}.vue`, path.join(base, 'index.js')]) {
    if (fs.existsSync(candidate) && fs.statSync(candidate).isFile()) return candidate
  }
  throw new Error(`${path.relative(SRC, from)}: cannot resolve ${spec}`)
}

// Every source file and package that `entry` reaches through static imports, or with `dynamic`
// also through on-demand ones.
export function importGraph(entry, { dynamic = false } = {}) {
  const files = new Set()
  const packages = new Set()
  const queue = [entry]
  while (queue.length) {
    const file = queue.pop()
    if (files.has(file)) continue
    files.add(file)
    if (!/\.(js|vue)$/.test(file)) continue
    const script = scriptOf(file)
    const specs = [...script.matchAll(STATIC_IMPORT)].map((match) => match[1] || match[2])
    if (dynamic) specs.push(...[...script.matchAll(DYNAMIC_IMPORT)].map((match) => match[1]))
    for (const spec of specs) {
      if (spec.startsWith('.')) queue.push(resolveLocal(file, spec))
      else packages.add(spec.startsWith('@') ? spec.split('/').slice(0, 2).join('/') : spec.split('/')[0])
    }
  }
  return { files, packages }
}

// The component names a file's compiled render code looks up at run time.
export function resolvedNames(file) {
  const { descriptor } = parse(fs.readFileSync(file, 'utf8'), { filename: file })
  const code =
    descriptor.script || descriptor.scriptSetup
      ? compileScript(descriptor, { id: 'x', inlineTemplate: true }).content
      : compileTemplate({ source: descriptor.template?.content ?? '', filename: file, id: 'x' }).code
  return [...code.matchAll(/resolve(Component|Directive)\("([^"]+)"/g)].map((match) => (match[1] === 'Directive' ? `v-${match[2]}` : match[2]))
}

// The names a file imports from the component library.
export function kitImports(file) {
  const names = []
  for (const match of scriptOf(file).matchAll(/^\s*import\s*\{([^}]*)\}\s*from\s*['"]element-plus['"]/gm)) {
    names.push(...match[1].split(',').map((part) => part.trim().split(/\s+as\s+/)[0]).filter(Boolean))
  }
  return names
}
