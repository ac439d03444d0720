// The event the Markdown editor window emits to every window with the edited text {content};
// the open favorite dialog takes it.
export const APPLY_EVENT = 'markdown-editor:apply'
