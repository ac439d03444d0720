// Runs inside a host's namespace: each connection to the Unix socket (a file, so it is reached
// from outside the namespace) is joined to 127.0.0.1:<port> of the namespace. This is how the
// harness reaches the DevTools port that the program's web engine opens on its loopback.
//
// Usage: node forwarder.mjs <socket path> <port>; prints "ready" once it listens.
import fs from 'node:fs';
import net from 'node:net';

const [socketPath, portText] = process.argv.slice(2);
const port = Number(portText);
fs.rmSync(socketPath, { force: true });
const server = net.createServer((outer) => {
  const inner = net.connect(port, '127.0.0.1');
  outer.pipe(inner);
  inner.pipe(outer);
  const close = () => {
    outer.destroy();
    inner.destroy();
  };
  outer.on('error', close);
  inner.on('error', close);
  outer.on('close', close);
  inner.on('close', close);
});
server.listen(socketPath, () => {
  fs.chmodSync(socketPath, 0o600);
  process.stdout.write('ready\n');
});
process.on('SIGTERM', () => {
  server.close();
  process.exit(0);
});
