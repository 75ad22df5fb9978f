// Serves the web interface archive over local HTTP, straight from the ZIP,
// as the plug-in's scheme handler would.
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { inflateRawSync } from 'node:zlib';

const TYPES = {
  html: 'text/html; charset=utf-8',
  js: 'text/javascript; charset=utf-8',
  css: 'text/css; charset=utf-8',
  woff2: 'font/woff2',
  woff: 'application/font-woff',
  png: 'image/png',
};

export function readZip(path) {
  const zip = readFileSync(path);
  const end = zip.length - 22;
  if (zip.readUInt32LE(end) !== 0x06054b50) throw new Error('not a ZIP archive');
  const count = zip.readUInt16LE(end + 10);
  let p = zip.readUInt32LE(end + 16);
  const entries = new Map();
  for (let i = 0; i < count; i++) {
    const method = zip.readUInt16LE(p + 10);
    const size = zip.readUInt32LE(p + 20);
    const nameLen = zip.readUInt16LE(p + 28);
    const extraLen = zip.readUInt16LE(p + 30);
    const commentLen = zip.readUInt16LE(p + 32);
    const offset = zip.readUInt32LE(p + 42);
    const name = zip.toString('utf8', p + 46, p + 46 + nameLen);
    const localNameLen = zip.readUInt16LE(offset + 26);
    const localExtraLen = zip.readUInt16LE(offset + 28);
    const data = zip.subarray(
      offset + 30 + localNameLen + localExtraLen,
      offset + 30 + localNameLen + localExtraLen + size,
    );
    entries.set(name, { method, data });
    p += 46 + nameLen + extraLen + commentLen;
  }
  return {
    names: [...entries.keys()],
    read(name) {
      const e = entries.get(name);
      if (!e) return null;
      return e.method === 8 ? inflateRawSync(e.data) : Buffer.from(e.data);
    },
  };
}

export function serveZip(zipPath, extra = {}) {
  const archive = readZip(zipPath);
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://localhost').pathname;
    if (extra[path]) {
      res.writeHead(200, { 'Content-Type': 'text/javascript; charset=utf-8' });
      res.end(extra[path]);
      return;
    }
    const name = path === '/' || path === '' ? 'index.html' : path.replace(/^\/+/, '');
    const body = archive.read(name);
    if (!body) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('Not Found');
      return;
    }
    const ext = name.split('.').pop();
    res.writeHead(200, { 'Content-Type': TYPES[ext] ?? 'application/octet-stream' });
    res.end(body);
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({ server, archive, url: `http://127.0.0.1:${server.address().port}/` }),
    ),
  );
}
