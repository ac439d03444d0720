// The page bridge under load, from the main page of the test build of the desktop program in a
// namespace of its own with Xvfb: sequential and concurrent page commands of the delay channel
// at 0 ms, and core events emitted from 8 threads into the page. Prints "name value unit" lines
// and ends with the p99 against its bar.
//
// Usage: node bench/ipc_bench.mjs <velmaren-test-build>   (needs root for the namespace)
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const lib = path.join(HERE, '../tests/e2e/lib');
const { NetnsLan } = await import(path.join(lib, 'netns_lan.mjs'));
const { DesktopHost } = await import(path.join(lib, 'desktop_host.mjs'));

const BAR_P50_MS = 1;
const BAR_P99_MS = 5;
const BAR_EVENTS_PER_S = 10000;
const BAR_EMIT_US = 1000;

const program = process.argv[2];
if (!program) {
  console.error('usage: node bench/ipc_bench.mjs <velmaren-test-build>');
  process.exit(2);
}
const { lan, whyNot } = NetnsLan.create(1);
if (!lan) {
  console.error(`cannot run: ${whyNot}`);
  process.exit(77);
}
const host = new DesktopHost(lan, 1);
let status = 0;
try {
  await host.start();
  host.launch(path.resolve(program), [], { name: 'velmaren' });
  await host.waitForDevtools(30000);
  const page = await host.cdp.pageByUrl('velmaren://localhost/index.html', 30000);
  await page.waitForExpression("document.readyState === 'complete' && !!window.__velmarenShell", 'the main page', 20000);
  const shell = 'window.__velmarenShell';
  // Warm the path once.
  await page.evaluate(`${shell}.invoke('test-delay', [0, 0])`);

  const sequential = await page.evaluate(`(async () => {
    const times = [];
    for (let i = 0; i < 10000; i += 1) {
      const start = performance.now();
      const value = await ${shell}.invoke('test-delay', [0, i]);
      times.push(performance.now() - start);
      if (value !== i) return { wrong: { i, value } };
    }
    times.sort((a, b) => a - b);
    return { p50: times[4999], p99: times[9899], max: times[9999] };
  })()`, 300000);

  const concurrent = await page.evaluate(`(async () => {
    const start = performance.now();
    const values = await Promise.all(Array.from({ length: 1000 }, (_, i) => ${shell}.invoke('test-delay', [0, i])));
    return { resolved: values.filter((v, i) => v === i).length, ms: performance.now() - start };
  })()`, 120000);

  const events = await page.evaluate(`(async () => {
    const next = new Array(8).fill(0);
    let count = 0;
    let outOfOrder = 0;
    let done;
    const all = new Promise((resolve) => { done = resolve; });
    const stop = ${shell}.listen('bench-event', (payload) => {
      if (next[payload.emitter] !== payload.seq) outOfOrder += 1;
      next[payload.emitter] = payload.seq + 1;
      count += 1;
      if (count === 20000) done();
    });
    const start = performance.now();
    const reply = await ${shell}.invoke('test-emit', [8, 2500, 'bench-event']);
    await Promise.race([all, new Promise((resolve) => setTimeout(resolve, 60000))]);
    const ms = performance.now() - start;
    stop();
    return { count, outOfOrder, ms, maxEmitMicros: reply.maxEmitMicros, p99EmitMicros: reply.p99EmitMicros,
      p999EmitMicros: reply.p999EmitMicros, overOneMsEmits: reply.overOneMsEmits };
  })()`, 120000);

  if (sequential.wrong) throw new Error(`a reply for another call: ${JSON.stringify(sequential.wrong)}`);
  console.log(`ipc_sequential_p50 ${sequential.p50.toFixed(3)} ms`);
  console.log(`ipc_sequential_p99 ${sequential.p99.toFixed(3)} ms`);
  console.log(`ipc_sequential_max ${sequential.max.toFixed(3)} ms`);
  console.log(`ipc_sequential_p50_bar ${BAR_P50_MS} ms`);
  console.log(`ipc_sequential_p99_bar ${BAR_P99_MS} ms`);
  console.log(`ipc_concurrent_resolved ${concurrent.resolved} of_1000`);
  console.log(`ipc_concurrent_total ${concurrent.ms.toFixed(1)} ms`);
  console.log(`core_events_received ${events.count} of_20000`);
  console.log(`core_events_out_of_order ${events.outOfOrder} count`);
  console.log(`core_events_rate ${(events.count / (events.ms / 1000)).toFixed(0)} events/s`);
  console.log(`core_events_rate_bar ${BAR_EVENTS_PER_S} events/s`);
  console.log(`core_emit_p99 ${events.p99EmitMicros} us`);
  console.log(`core_emit_p999 ${events.p999EmitMicros} us`);
  console.log(`core_emit_over_1ms ${events.overOneMsEmits} of_20000`);
  console.log(`core_emit_max_blocking ${events.maxEmitMicros} us`);
  console.log(`core_emit_max_blocking_bar ${BAR_EMIT_US} us`);
  console.log(`ratio_p99_vs_bar ${(sequential.p99 / BAR_P99_MS).toFixed(3)} x`);
} catch (error) {
  console.error(`benchmark failed: ${error.message}`);
  status = 1;
} finally {
  await host.stop();
  lan.destroy();
}
process.exit(status);
