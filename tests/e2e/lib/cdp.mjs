// The DevTools protocol of the program's web engine, over the Unix socket of a forwarder: the
// target list from /json/list, then one WebSocket per page target. The helpers are the ones the
// end-to-end tests share: a target by URL, evaluate, click, type, screenshot.
import http from 'node:http';
import WebSocket from 'ws';

const STEP_TIMEOUT_MS = 10000;

export function withTimeout(promise, what, ms = STEP_TIMEOUT_MS) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms); }),
  ]).finally(() => clearTimeout(timer));
}

// Polls `probe` (sync or async) until it answers something truthy; that answer.
export async function waitFor(probe, what, ms = STEP_TIMEOUT_MS, everyMs = 50) {
  const deadline = Date.now() + ms;
  let lastError;
  while (Date.now() < deadline) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    await new Promise((resolve) => setTimeout(resolve, everyMs));
  }
  throw new Error(`timed out: ${what}${lastError ? ` (${lastError.message})` : ''}`);
}

function getJson(socketPath, path) {
  return new Promise((resolve, reject) => {
    const request = http.get({ socketPath, path, timeout: 3000 }, (response) => {
      let body = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => {
        try {
          resolve(JSON.parse(body));
        } catch (error) {
          reject(error);
        }
      });
    });
    request.on('timeout', () => request.destroy(new Error('no answer')));
    request.on('error', reject);
  });
}

export class Cdp {
  constructor(socketPath) {
    this.socketPath = socketPath;
  }

  targets() {
    return getJson(this.socketPath, '/json/list');
  }

  // The first page target whose URL satisfies `matches` (a string prefix or a predicate).
  async pageByUrl(matches, ms = STEP_TIMEOUT_MS) {
    const test = typeof matches === 'function' ? matches : (url) => url.startsWith(matches);
    const target = await waitFor(async () => (await this.targets()).find((t) => t.type === 'page' && test(t.url)),
      `a page target for ${matches}`, ms);
    return PageSession.open(this.socketPath, target);
  }
}

export class PageSession {
  static open(socketPath, target) {
    const path = new URL(target.webSocketDebuggerUrl).pathname;
    const ws = new WebSocket(`ws+unix:${socketPath}:${path}`, { perMessageDeflate: false });
    return withTimeout(new Promise((resolve, reject) => {
      ws.once('open', () => resolve(new PageSession(ws, target)));
      ws.once('error', reject);
    }), `DevTools connection to ${target.url}`);
  }

  constructor(ws, target) {
    this.ws = ws;
    this.target = target;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = [];
    ws.on('message', (data) => {
      const message = JSON.parse(data.toString());
      if (message.id && this.pending.has(message.id)) {
        const { resolve, reject } = this.pending.get(message.id);
        this.pending.delete(message.id);
        if (message.error) reject(new Error(`${message.error.message} ${message.error.data || ''}`.trim()));
        else resolve(message.result);
      } else if (message.method) {
        for (const listener of this.listeners) listener(message);
      }
    });
    ws.on('close', () => {
      for (const { reject } of this.pending.values()) reject(new Error('DevTools connection closed'));
      this.pending.clear();
    });
    ws.on('error', () => {});
  }

  send(method, params = {}, ms = STEP_TIMEOUT_MS) {
    const id = this.nextId;
    this.nextId += 1;
    const reply = new Promise((resolve, reject) => this.pending.set(id, { resolve, reject }));
    this.ws.send(JSON.stringify({ id, method, params }));
    return withTimeout(reply, method, ms);
  }

  // The value of a page expression (promises awaited); a thrown exception rejects.
  async evaluate(expression, ms) {
    const result = await this.send('Runtime.evaluate',
      { expression, awaitPromise: true, returnByValue: true, userGesture: true }, ms);
    if (result.exceptionDetails) {
      const details = result.exceptionDetails;
      throw new Error(`page threw: ${details.exception?.description || details.text}`);
    }
    return result.result.value;
  }

  waitForExpression(expression, what, ms) {
    return waitFor(() => this.evaluate(expression), what, ms);
  }

  // A real mouse click (pressed and released through the input domain) at the middle of the
  // element.
  async click(selector) {
    const box = await this.waitForExpression(`(() => {
      const element = document.querySelector(${JSON.stringify(selector)});
      if (!element) return null;
      const r = element.getBoundingClientRect();
      return r.width > 0 && r.height > 0 ? { x: r.x + r.width / 2, y: r.y + r.height / 2 } : null;
    })()`, `a visible ${selector}`);
    const event = { x: box.x, y: box.y, button: 'left', clickCount: 1 };
    await this.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: box.x, y: box.y });
    await this.send('Input.dispatchMouseEvent', { type: 'mousePressed', ...event });
    await this.send('Input.dispatchMouseEvent', { type: 'mouseReleased', ...event });
  }

  // Focuses the element and types the text as key events, one character at a time.
  async type(selector, text) {
    await this.evaluate(`document.querySelector(${JSON.stringify(selector)}).focus()`);
    for (const character of text) {
      await this.send('Input.dispatchKeyEvent', { type: 'keyDown', text: character, unmodifiedText: character });
      await this.send('Input.dispatchKeyEvent', { type: 'keyUp' });
    }
  }

  // The page as a PNG buffer.
  async screenshot() {
    const { data } = await this.send('Page.captureScreenshot', { format: 'png' }, 20000);
    return Buffer.from(data, 'base64');
  }

  close() {
    this.ws.close();
  }
}
