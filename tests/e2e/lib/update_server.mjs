// A stand-in update service over HTTPS, run inside a test host: "/check..." answers the release
// description in <folder>/release.json (204 while there is none), any other path the file of
// that name in the folder. Every request line is printed, and "listening" once it accepts.
//
// Usage: node update_server.mjs <cert.pem> <key.pem> <folder> <port>
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';

const [certFile, keyFile, folder, port] = process.argv.slice(2);
const server = https.createServer({ cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) }, (request, response) => {
  console.log(`${request.method} ${request.url}`);
  const { pathname } = new URL(request.url, 'https://localhost');
  const file = pathname.startsWith('/check') ? 'release.json' : path.basename(pathname);
  const full = path.join(folder, file);
  if (!fs.existsSync(full)) {
    response.writeHead(pathname.startsWith('/check') ? 204 : 404);
    response.end();
    return;
  }
  const body = fs.readFileSync(full);
  response.writeHead(200, { 'content-length': body.length,
    'content-type': file.endsWith('.json') ? 'application/json' : 'application/octet-stream' });
  response.end(body);
});
server.listen(Number(port), '127.0.0.1', () => console.log('listening'));
