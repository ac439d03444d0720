// The clipboard write and the time text of the share cards: the chat helpers' shared ones.
export { writeClipboardText as writeText } from '../../stores/chat/clipboardCopy.js'
export { formatDayTime as shareTimeText } from '../../stores/chat/format.js'
