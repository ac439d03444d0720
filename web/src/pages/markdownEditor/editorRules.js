// The editor window's rules: what the initial message sets, and the preview's scroll position
// that follows the editor's.
export function initialEditorState(message) {
  const m = message && typeof message === 'object' ? message : {}
  return {
    content: typeof m.content === 'string' ? m.content : '',
    // Only a message that says so pins the window: the native side never sends the member.
    pinned: m.pinned === true,
    dark: m.theme === 'dark',
  }
}

export function syncedScrollTop(editor, preview) {
  const editorRange = editor.scrollHeight - editor.clientHeight
  if (!(editorRange > 0)) return null
  const previewRange = Math.max(0, preview.scrollHeight - preview.clientHeight)
  return (editor.scrollTop / editorRange) * previewRange
}
