// The test build's page hooks, run in every document right after the bridge's page side, before
// any page script. They only record: every event the window hears as {event, payload} in
// window.__events, and every message posted into it in window.__messages. window.__ready()
// releases a "renderer-ready" that the test build holds back (VELMAREN_TEST_HOLD_READY).
(function () {
  'use strict';
  const shell = window.__velmarenShell;
  if (!shell || window.__events) return;
  window.__events = [];
  window.__messages = [];
  shell.listen('*', (payload, event) => window.__events.push({ event, payload }));
  shell.onDragDrop((drag) => window.__events.push({ event: 'drag-' + drag.type, payload: drag }));
  window.addEventListener('message', (event) => window.__messages.push(event.data));
  window.__ready = () => shell.invoke('test-release-ready', []);
})();
