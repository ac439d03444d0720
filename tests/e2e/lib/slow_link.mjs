// A slowed link towards one host of a test LAN, on the bridge's port to it: bulk packets through a
// 2 Mbit/s class; small ones (handshakes, acknowledgements, a request without a body) pass beside
// it, as a fair queue would let a new flow through. A cancellation notice is such a flow: behind
// a single queue that the sender's still-draining buffers keep full, it could miss its time.
import { spawnSync } from 'node:child_process';

export function slowLinkTo(lan, index) {
  const bridge = `${lan.prefix}-br`;
  const port = `b${index}`;
  const tc = (args) => spawnSync('ip', ['netns', 'exec', bridge, 'tc', ...args], { encoding: 'utf8' });
  const steps = [
    ['qdisc', 'add', 'dev', port, 'root', 'handle', '1:', 'htb', 'default', '20'],
    ['class', 'add', 'dev', port, 'parent', '1:', 'classid', '1:10', 'htb', 'rate', '1000mbit'],
    ['class', 'add', 'dev', port, 'parent', '1:', 'classid', '1:20', 'htb', 'rate', '2mbit', 'ceil', '2mbit', 'burst', '16k'],
    // IPv4 total length below 512 bytes.
    ['filter', 'add', 'dev', port, 'parent', '1:', 'protocol', 'ip', 'prio', '1', 'u32',
      'match', 'u16', '0x0000', '0xfe00', 'at', '2', 'flowid', '1:10'],
  ];
  const restore = () => tc(['qdisc', 'del', 'dev', port, 'root']);
  for (const step of steps) {
    const run = tc(step);
    if (run.status !== 0) {
      restore();
      return { ok: false, error: run.stderr, restore: () => {} };
    }
  }
  return { ok: true, error: '', restore };
}
