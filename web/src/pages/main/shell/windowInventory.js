// The windows of the program as the pages see them: label, document, and the channel that opens
// each one (the native side creates secondary windows; an open label is reused).
export const WINDOW_INVENTORY = Object.freeze([
  { window: 'main', label: 'main', document: 'index.html', openedBy: null, firstData: null },
  { window: 'chat popup', label: 'chatPopup_<deviceId>', document: 'chatPopup.html', openedBy: 'open-chat-popup', firstData: 'init-chat-popup' },
  { window: 'chat search', label: 'chatSearch_<deviceId>', document: 'chatSearch.html', openedBy: 'open-chat-search', firstData: 'init-chat-search' },
  { window: 'device details', label: 'deviceDetails_<deviceId>', document: 'deviceDetails.html', openedBy: 'open-device-details', firstData: 'init-device-details' },
  { window: 'quick-send widget', label: 'floatWidget', document: 'floatWidget.html', openedBy: 'open-float-widget', firstData: 'float-widget-theme-update' },
  { window: 'image and video preview', label: 'imagePreview', document: 'imagePreview.html', openedBy: 'open-image-preview', firstData: 'images' },
  { window: 'Markdown editor', label: 'markdownEditor_<id>', document: 'markdownEditor.html', openedBy: 'open-markdown-editor', firstData: 'markdown' },
  { window: 'about', label: 'about', document: 'about.html', openedBy: 'show-about-dialog', firstData: 'init-about' },
])
