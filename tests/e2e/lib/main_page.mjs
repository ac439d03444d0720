// The main window's page as the tests reach it: its DevTools session once the document has loaded
// with its event recorder, the events it recorded, and page promises settled within a time.
export async function openMain(host, ms = 30000) {
  await host.waitForDevtools(ms);
  const page = await host.cdp.pageByUrl('velmaren://localhost/index.html', ms);
  await page.waitForExpression("document.readyState === 'complete' && Array.isArray(window.__events)",
    'the main document loaded', 20000);
  return page;
}

export function eventsNamed(page, name) {
  return page.evaluate(`window.__events.filter((e) => e.event === ${JSON.stringify(name)})`);
}

// An expression that settles the page promise `expression` within `ms`: {value} or {error}, or
// {silent: true} when no answer came.
export function settled(expression, ms = 3000) {
  return `Promise.race([
    Promise.resolve().then(() => ${expression}).then((value) => ({ value }), (error) => ({ error: String(error) })),
    new Promise((resolve) => setTimeout(() => resolve({ silent: true }), ${ms})),
  ])`;
}
