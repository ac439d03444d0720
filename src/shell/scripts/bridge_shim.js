// The page side of the shell's bridge, run in every document before any page script, after
// qwebchannel.js. It installs window.__velmarenShell (the contract the page bridge reads), the
// link-opening plugin and the web notification plugin. The shell puts this window's label in
// front of it as __velmarenWindowLabel.
(function () {
  'use strict';
  if (window.__velmarenShell) return;
  const label = typeof __velmarenWindowLabel === 'string' ? __velmarenWindowLabel : '';

  // Replies carry the document's token: a reply that reaches a later document of the same web
  // view (a reload) is not one of its calls.
  const token = Math.random().toString(36).slice(2) + '-' + Date.now().toString(36);
  let bridge = null;
  const waiting = [];
  const pending = new Map();
  let nextId = 1;
  const listeners = new Map(); // event name ("*": every event) -> Set of handlers
  const dragHandlers = new Set();

  function whenReady(step) {
    if (bridge) step(bridge);
    else waiting.push(step);
  }

  function asText(value) {
    const text = JSON.stringify(value);
    return text === undefined ? 'null' : text;
  }

  function parse(text) {
    try {
      return JSON.parse(text);
    } catch (error) {
      return text;
    }
  }

  function request(send) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      whenReady((b) => send(b, id));
    });
  }

  // What the shell delivers (events, replies, drags) is handled one item per task, in the order
  // it came. Several events travel in one message, yet each is handled as if it had come alone:
  // the page's reactions to one (its promise callbacks, its watchers) run before the next one,
  // and a reply comes after the events sent before it.
  const inbox = [];
  const pump = new MessageChannel();
  pump.port1.onmessage = () => {
    const step = inbox.shift();
    if (inbox.length > 0) pump.port2.postMessage(null);
    if (step) step();
  };

  function deliver(step) {
    inbox.push(step);
    if (inbox.length === 1) pump.port2.postMessage(null);
  }

  function onReply(replyToken, id, ok, text) {
    if (replyToken !== token) return;
    deliver(() => {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(parse(text));
      else call.reject(parse(text));
    });
  }

  function callEach(handlers, payload, name) {
    for (const handler of [...handlers]) {
      try {
        handler(payload, name);
      } catch (error) {
        console.error('[Shell] event listener failed:', error);
      }
    }
  }

  function dispatch(name, payload) {
    const named = listeners.get(name);
    if (named) callEach(named, payload, name);
    const every = listeners.get('*');
    if (every) callEach(every, payload, name);
  }

  // The events emitted one after another, as [[name, payload], ...] in their order.
  function onEvents(text) {
    const events = parse(text);
    if (!Array.isArray(events)) return;
    for (const event of events) {
      if (Array.isArray(event) && typeof event[0] === 'string') deliver(() => dispatch(event[0], event[1]));
    }
  }

  function onDrag(text) {
    const drag = parse(text);
    deliver(() => callEach(dragHandlers, drag, 'drag'));
  }

  function command(name, requestValue) {
    return request((b, id) => b.command(token, id, name, asText(requestValue)));
  }

  function call(facility, args) {
    return request((b, id) => b.call(token, id, String(facility), asText(args === undefined ? {} : args)));
  }

  function connect() {
    if (typeof qt === 'undefined' || !qt.webChannelTransport || typeof QWebChannel !== 'function') return false;
    const channel = new QWebChannel(qt.webChannelTransport, () => {
      const b = channel.objects.velmaren;
      b.reply.connect(onReply);
      b.pageEvents.connect(onEvents);
      b.dragEvent.connect(onDrag);
      b.attach(token);
      bridge = b;
      for (const step of waiting.splice(0)) step(b);
    });
    // The transport outlives a reload: an answer to a call of the replaced document reaches this
    // channel too, where no callback waits for it. Dropped, as our own replies are by token.
    const handleResponse = channel.handleResponse;
    channel.handleResponse = (message) => {
      if (message && typeof channel.execCallbacks[message.id] === 'function') handleResponse(message);
    };
    return true;
  }

  const shell = Object.freeze({
    label,
    invoke: (channel, args) => command('ipc_invoke', { channel, args }),
    send: (channel, args) => command('ipc_send', { channel, args }),
    // Any command of the shell's command table by name, with its request as given.
    command,
    listen(event, handler) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (payload, eventName) => handler(payload, eventName);
      listeners.get(name).add(entry);
      return () => {
        const set = listeners.get(name);
        if (!set) return;
        set.delete(entry);
        if (set.size === 0) listeners.delete(name);
      };
    },
    emit: (event, payload) => call('event:emit', { event, payload }),
    emitTo: (targetLabel, event, payload) => call('event:emit-to', { label: targetLabel, event, payload }),
    call,
    onDragDrop(handler) {
      const entry = (event) => handler(event);
      dragHandlers.add(entry);
      return () => dragHandlers.delete(entry);
    },
  });
  Object.defineProperty(window, '__velmarenShell', { value: shell, configurable: false, writable: false });

  if (!connect()) {
    const retry = setInterval(() => {
      if (connect()) clearInterval(retry);
    }, 10);
  }

  // Links that would open a new window leave the application for the system's handler.
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.target && event.target.closest ? event.target.closest('a[href]') : null;
    if (!link) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch (error) {
      return;
    }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    event.preventDefault();
    call('opener:open-url', { url: url.href }).catch((error) => console.error('[Shell] opening a link failed:', error));
  });

  // Web notifications: the permission is granted, and showing one goes through the shell, which
  // presents nothing on its own (the pages' "show-notification" channel draws the banners).
  let permission = 'granted';
  class ShellNotification extends EventTarget {
    constructor(title, options) {
      super();
      this.title = String(title);
      this.body = options && options.body !== undefined ? String(options.body) : '';
      this.onclick = null;
      this.onclose = null;
      this.onerror = null;
      this.onshow = null;
      call('notification:show', { title: this.title, body: this.body }).catch((error) =>
        console.error('[Shell] notification failed:', error));
    }
    close() {}
    static get permission() {
      return permission;
    }
    static requestPermission(callback) {
      return call('notification:request-permission').then((state) => {
        permission = state;
        if (typeof callback === 'function') callback(state);
        return state;
      });
    }
  }
  Object.defineProperty(window, 'Notification', { value: ShellNotification, configurable: true, writable: true });
  call('notification:permission').then((state) => {
    if (typeof state === 'string') permission = state;
  }, () => {});
})();
