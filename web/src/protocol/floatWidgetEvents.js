// Events between the main window and the quick-send widget; both pages use these names.
export const FLOAT_WIDGET_EVENTS = Object.freeze({
  send: 'float-widget:send',
  cancelSend: 'float-widget:cancel-send',
  sendProgress: 'float-widget:send-progress',
  sendResult: 'float-widget:send-result',
  closed: 'float-widget:closed',
})

export const FLOAT_WIDGET_WINDOW_LABEL = 'floatWidget'
export const FLOAT_WIDGET_VISIBLE_KEY = 'float-widget-visible'
