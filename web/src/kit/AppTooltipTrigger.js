// The one element of a lazy tooltip's slot, given the listener that makes its tooltip when the
// pointer first enters it.
import { Comment, Fragment, Text, cloneVNode } from 'vue'

function firstElement(nodes) {
  for (const node of nodes || []) {
    if (node.type === Comment || node.type === Text) continue
    if (node.type === Fragment) {
      const inner = firstElement(node.children)
      if (inner) return inner
      continue
    }
    return node
  }
  return null
}

export default function AppTooltipTrigger(props, { slots }) {
  const child = firstElement(slots.default?.())
  return child ? cloneVNode(child, { onMouseenter: props.arm }, true) : null
}
AppTooltipTrigger.props = ['arm']
