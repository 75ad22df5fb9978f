// A TCP proxy between a browser and the GUI bridge that injects the faults
// of a busy machine and a sleeping tab: delay with jitter, stalls, half-open
// connections (both sockets stay open, nothing is forwarded) and resets.
// The bridge checks the Host of an upgrade against its own port, so the
// proxy names the bridge's port in the request head it forwards.
import { createConnection, createServer } from 'node:net';

export async function startFaultProxy(targetPort) {
  const pairs = new Set();
  // stalled: which directions hold what arrives ('up': browser to bridge, 'down': back).
  const mode = { delay: [0, 0], stalled: new Set() };
  let connections = 0;

  // One direction of a pair: chunks leave in order, each after its delay.
  function pipe(pair, from, to, direction) {
    const rewriteHead = direction === 'up';
    let head = rewriteHead ? '' : null;
    let last = 0;
    const held = [];
    const release = (chunk) => {
      const [lo, hi] = mode.delay;
      const at = Math.max(last, Date.now() + lo + Math.random() * (hi - lo));
      last = at;
      setTimeout(() => {
        if (!to.destroyed) to.write(chunk);
      }, at - Date.now());
    };
    const flushHeld = () => {
      while (held.length) release(held.shift());
    };
    from.on('data', (chunk) => {
      if (head !== null) {
        head += chunk.toString('latin1');
        const end = head.indexOf('\r\n\r\n');
        if (end < 0) return;
        chunk = Buffer.from(head.replace(/^Host: 127\.0\.0\.1:\d+\r$/im, `Host: 127.0.0.1:${targetPort}\r`), 'latin1');
        head = null;
      }
      if (pair.frozen) return;
      if (mode.stalled.has(direction)) held.push(chunk);
      else release(chunk);
    });
    return flushHeld;
  }

  const server = createServer((client) => {
    connections++;
    const upstream = createConnection({ host: '127.0.0.1', port: targetPort });
    const pair = { client, upstream, resume: [], frozen: false };
    pairs.add(pair);
    pair.resume.push(pipe(pair, client, upstream, 'up'), pipe(pair, upstream, client, 'down'));
    // A frozen pair keeps the bridge's side open when the browser's ends, as
    // a suspended tab's socket stays open however the page goes on.
    const end = () => {
      client.destroy();
      if (pair.frozen && !upstream.destroyed) return;
      pairs.delete(pair);
      upstream.destroy();
    };
    client.on('error', end).on('close', end);
    upstream.on('error', end).on('close', end);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));

  return {
    port: server.address().port,
    connections: () => connections,
    open: () => pairs.size,
    // Each chunk waits lo..hi ms, in order.
    delay(lo, hi) {
      mode.delay = [lo, hi];
    },
    // Holds what arrives until resume(): both ways, or only 'up' or 'down'.
    stall(direction) {
      for (const d of direction ? [direction] : ['up', 'down']) mode.stalled.add(d);
    },
    // Forwards nothing, ever, on the connections open now, and keeps both of
    // their sockets open; later connections pass.
    halfOpen() {
      for (const p of pairs) p.frozen = true;
    },
    resume() {
      mode.stalled.clear();
      for (const p of pairs) for (const r of p.resume) r();
    },
    // Resets every open connection on both sides.
    reset() {
      for (const p of [...pairs]) {
        p.client.resetAndDestroy();
        p.upstream.resetAndDestroy();
      }
    },
    close: () => {
      for (const p of [...pairs]) {
        p.client.destroy();
        p.upstream.destroy();
      }
      server.close();
    },
  };
}
