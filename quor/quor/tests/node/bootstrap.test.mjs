// The real page bootstrap, run in a fake window whose message channel and
// fetch go to the real host code (the page_peer program) over stdin/stdout.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import vm from 'node:vm';

const PEER = process.env.QUOR_PAGE_PEER;
// Values made inside the page's realm, as plain values of this one.
const plain = (value) => JSON.parse(JSON.stringify(value));
assert.ok(PEER, 'QUOR_PAGE_PEER names the host test program');

// One host process and one fresh page per test.
async function openPage({ withIpc = true } = {}) {
  const peer = spawn(PEER, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: peer.stdout });
  const fetches = new Map();
  let nextFetch = 0;
  let bootstrapResolve;
  const bootstrapText = new Promise((resolve) => (bootstrapResolve = resolve));
  const send = (message) => peer.stdin.write(JSON.stringify(message) + '\n');

  const window = {
    navigator: { userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/120.0' },
    console,
    setTimeout,
    clearTimeout,
    Promise,
    JSON,
    Map,
    Error,
    Object,
    reported: [],
    reportError: (error) => window.reported.push(error),
    fetch: (url, init) =>
      new Promise((resolve) => {
        const id = nextFetch++;
        fetches.set(id, { resolve, url });
        send({ type: 'fetch', id, method: init.method, uri: url, headers: init.headers });
      }),
  };
  window.window = window;
  const context = vm.createContext(window);
  const ipc = { postMessage: (text) => send({ type: 'ipc', body: text }) };
  if (withIpc) window.ipc = ipc;

  lines.on('line', (line) => {
    const message = JSON.parse(line);
    if (message.type === 'bootstrap') bootstrapResolve(message.script);
    if (message.type === 'script') vm.runInContext(message.script, context);
    if (message.type === 'response') {
      const { resolve, url } = fetches.get(message.id);
      fetches.delete(message.id);
      const headers = new Map(Object.entries(message.headers).map(([k, v]) => [k.toLowerCase(), v]));
      resolve({
        url,
        ok: message.status >= 200 && message.status < 300,
        status: message.status,
        headers: { get: (name) => headers.get(name.toLowerCase()) ?? null },
        json: async () => JSON.parse(message.body),
        arrayBuffer: async () => new TextEncoder().encode(message.body).buffer,
      });
    }
  });

  send({ type: 'bootstrap' });
  vm.runInContext(await bootstrapText, context);
  return {
    window,
    context,
    fetchUrls: () => [...fetches.values()].map((f) => f.url),
    attachIpc: () => (window.ipc = ipc),
    close: () =>
      new Promise((resolve) => {
        peer.on('exit', resolve);
        send({ type: 'quit' });
      }),
  };
}

test('invoke resolves with the reply and rejects with the error', async () => {
  const page = await openPage();
  try {
    assert.deepEqual(plain(await page.window.invoke('echo', { b: [1, 2], a: 'x' })), { echo: { a: 'x', b: [1, 2] } });
    assert.deepEqual(plain(await page.window.invoke('echo')), { echo: {} });
    await assert.rejects(page.window.invoke('fail'), (e) => e instanceof Error && e.message === 'device refused');
    await assert.rejects(page.window.invoke('nope'), (e) => e.message === 'Command not found: nope');
    // Ids 0..5 went to three calls; all of them are released.
    const internals = page.window.__QUOR_INTERNALS__;
    assert.equal(internals.callbacks.size, 0);
    assert.equal(Object.keys(internals.invoke).length, 0);
  } finally {
    await page.close();
  }
});

test('calls made before the message channel exists are sent in call order once it does', async () => {
  const page = await openPage({ withIpc: false });
  try {
    const first = page.window.invoke('echo', { n: 1 });
    const second = page.window.invoke('echo', { n: 2 });
    setTimeout(page.attachIpc, 120);
    const replies = await Promise.all([first, second]);
    assert.deepEqual(plain(replies), [{ echo: { n: 1 } }, { echo: { n: 2 } }]);
  } finally {
    await page.close();
  }
});

test('a channel delivers inline and bulk messages in index order, then ends', async () => {
  const page = await openPage();
  try {
    const received = [];
    const channel = new page.window.Channel((message) => received.push(message));
    assert.equal(channel.id, 0);
    assert.equal(channel.toIPC(), '__CHANNEL__:0');
    const sizes = [10, 64 * 1024, 100, 20000, 5];
    const reply = await page.window.invoke('stream', { channel: channel.toIPC(), sizes });
    assert.deepEqual(plain(reply), { posted: sizes.length });
    // Bulk messages arrive after their fetch; wait for all of them.
    for (let i = 0; i < 100 && received.length < sizes.length; i++) await new Promise((r) => setTimeout(r, 10));
    assert.deepEqual(plain(received.map((m) => m.n)), [0, 1, 2, 3, 4]);
    assert.deepEqual(plain(received.map((m) => m.pad.length)), sizes);
    assert.equal(channel._messageEndIndex, sizes.length);
    // The page still holds the channel open; closing it unregisters it.
    assert.ok(page.window.__QUOR_INTERNALS__.channels.has(channel.id));
    channel.close();
    assert.ok(!page.window.__QUOR_INTERNALS__.channels.has(channel.id));
  } finally {
    await page.close();
  }
});

test('on Windows the bulk data is fetched from the channel scheme as WebView2 serves it', async () => {
  const page = await openPage();
  try {
    const data = page.window.__QUOR_INTERNALS__.fetchChannelData('__quor_channel_fetch_data__', {
      'X-Channel-Data-Id': '4294967295',
    });
    assert.deepEqual(page.fetchUrls(), ['http://quor-channel.localhost/fetch']);
    await assert.rejects(data, (e) => e.message === 'HTTP error! status: 404');
  } finally {
    await page.close();
  }
});

test('messages that arrive out of order wait for their turn', async () => {
  const page = await openPage();
  try {
    const received = [];
    const channel = new page.window.Channel((message) => received.push(message));
    const run = (text) => vm.runInContext(text, page.context);
    run(`window.__QUOR_INTERNALS__.runCallback(${channel.id}, {"message":"b","index":1})`);
    assert.deepEqual(plain(received), []);
    run(`window.__QUOR_INTERNALS__.runCallback(${channel.id}, {"message":"a","index":0})`);
    run(`window.__QUOR_INTERNALS__.runCallback(${channel.id}, {"message":"c","index":2})`);
    assert.deepEqual(plain(received), ['a', 'b', 'c']);
    // Running the bootstrap again changes nothing.
    const before = page.window.__QUOR_INTERNALS__;
    page.window.__QUOR_INTERNALS__.transformCallback(() => {});
    assert.equal(page.window.__QUOR_INTERNALS__, before);
  } finally {
    await page.close();
  }
});

test('a handler that throws loses only its own message and is reported once', async () => {
  const page = await openPage();
  try {
    const received = [];
    const channel = new page.window.Channel((message) => {
      if (message.n === 1) throw new Error('handler failed');
      received.push(message.n);
    });
    const sizes = [10, 10, 20000, 10];
    const reply = await page.window.invoke('stream', { channel: channel.toIPC(), sizes });
    assert.deepEqual(plain(reply), { posted: sizes.length });
    for (let i = 0; i < 100 && received.length < 3; i++) await new Promise((r) => setTimeout(r, 10));
    assert.deepEqual(plain(received), [0, 2, 3]);
    assert.equal(page.window.reported.length, 1);
    assert.equal(page.window.reported[0].message, 'handler failed');
  } finally {
    await page.close();
  }
});
