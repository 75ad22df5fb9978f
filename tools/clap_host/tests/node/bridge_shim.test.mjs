// The browser bootstrap in a fake window whose WebSocket is scripted by the test.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

// As clap_host embeds it: the shared page protocol, then the shim.
const here = dirname(fileURLToPath(import.meta.url));
const shim = [
  join(here, '..', '..', '..', '..', 'quor', 'quor', 'src', 'bootstrap', 'protocol.js'),
  join(here, '..', '..', 'src', 'bridge_shim.js'),
]
  .map((path) => readFileSync(path, 'utf8'))
  .join('\n');
const TOKEN = '0f8fad5b-d9cb-469f-a165-70867728950e';
const plain = (value) => JSON.parse(JSON.stringify(value));

// A tab's address and session storage, as a reload keeps them.
function newTab(hash) {
  const entries = new Map();
  const tab = {
    location: { hash, pathname: '/', search: '', href: `http://127.0.0.1:8080/${hash}` },
    replaced: [],
    sessionStorage: {
      getItem: (key) => (entries.has(key) ? entries.get(key) : null),
      setItem: (key, value) => entries.set(key, String(value)),
    },
  };
  tab.history = {
    state: null,
    replaceState(state, title, url) {
      tab.replaced.push(url);
      tab.location.hash = '';
      tab.location.href = `http://127.0.0.1:8080${url}`;
    },
  };
  return tab;
}

function openPage(hash = `#bridge=53187&token=${TOKEN}`, tab = undefined) {
  const sockets = [];
  class FakeSocket {
    constructor(url) {
      this.url = url;
      this.readyState = 0;
      this.sent = [];
      sockets.push(this);
    }
    send(text) {
      assert.equal(this.readyState, 1, 'sent only on an open socket');
      this.sent.push(JSON.parse(text));
    }
    open() {
      this.readyState = 1;
      this.onopen?.({});
    }
    receive(value) {
      this.onmessage?.({ data: typeof value === 'string' ? value : JSON.stringify(value) });
    }
    close() {
      this.readyState = 3;
    }
    drop(code = 1006, reason = '') {
      this.readyState = 3;
      this.onclose?.({ code, reason });
    }
  }
  const events = [];
  // A clock the test moves: the shim's timers run as it passes their time.
  const clock = { now: 0, timers: [], next: 0 };
  const schedule = (fn, ms, every) => {
    const id = ++clock.next;
    clock.timers.push({ id, fn, at: clock.now + ms, every });
    return id;
  };
  const cancel = (id) => (clock.timers = clock.timers.filter((t) => t.id !== id));
  const advance = (ms) => {
    const end = clock.now + ms;
    for (;;) {
      const due = clock.timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      clock.now = due.at;
      if (due.every) due.at += due.every;
      else cancel(due.id);
      due.fn();
    }
    clock.now = end;
  };
  const timers = {
    setTimeout: (fn, ms) => schedule(fn, ms, 0),
    setInterval: (fn, ms) => schedule(fn, ms, ms),
    clearTimeout: cancel,
    clearInterval: cancel,
    Date: { now: () => clock.now },
  };
  const window = { location: { hash }, WebSocket: FakeSocket, URLSearchParams, JSON, Map, Promise, Error, Object, ...timers };
  if (tab) Object.assign(window, { location: tab.location, history: tab.history, sessionStorage: tab.sessionStorage });
  window.CustomEvent = class {
    constructor(type, init) {
      this.type = type;
      this.detail = init?.detail;
    }
  };
  window.dispatchEvent = (event) => events.push({ type: event.type, detail: plain(event.detail) });
  window.window = window;
  vm.createContext(window);
  vm.runInContext(shim, window);
  return { window, sockets, events, advance };
}

const settled = (promise) => promise.then((value) => ({ value }), (error) => ({ error }));
const tick = () => new Promise((resolve) => setImmediate(resolve));

test('connects to the bridge named in the fragment, with the token as the only query', () => {
  const { window, sockets } = openPage();
  assert.equal(sockets.length, 1);
  assert.equal(sockets[0].url, `ws://127.0.0.1:53187/?token=${TOKEN}`);
  assert.ok(window.__QUOR_INTERNALS__, 'the page recognises the web-view environment');
  assert.equal(typeof window.invoke, 'function');
  assert.equal(typeof window.Channel, 'function');
});

test('invokes queue until the socket opens and settle by reply id, in any order', async () => {
  const { window, sockets } = openPage();
  const first = settled(window.invoke('core.param.list'));
  const second = settled(window.invoke('vantrel.set_oversampling', { mode: 'quality' }));
  const [socket] = sockets;
  assert.deepEqual(socket.sent, []);
  socket.open();
  assert.deepEqual(plain(socket.sent), [
    { id: 0, command: 'core.param.list', args: {} },
    { id: 1, command: 'vantrel.set_oversampling', args: { mode: 'quality' } },
  ]);
  socket.receive({ error: '[INVALID_ARGUMENT] Oversampling mode is required', id: 1 });
  socket.receive({ id: 0, result: [{ param_id: 100 }] });
  socket.receive({ id: 7, result: 'no such request' });
  assert.deepEqual(plain(await first), { value: [{ param_id: 100 }] });
  assert.deepEqual(plain(await second), { error: '[INVALID_ARGUMENT] Oversampling mode is required' });
  window.invoke('x', { a: 1 });
  assert.deepEqual(plain(socket.sent[2]), { id: 2, command: 'x', args: { a: 1 } });
});

test('channel messages reach the channel named by number until it is closed', async () => {
  const { window, sockets } = openPage();
  const [socket] = sockets;
  socket.open();
  const got = [];
  const channel = new window.Channel((m) => got.push(['a', m]));
  const other = new window.Channel((m) => got.push(['b', m]));
  assert.match(channel.toIPC(), /^__CHANNEL__:\d+$/);
  window.invoke('subscribe_device_events', { channel: channel.toIPC() });
  assert.equal(socket.sent[0].args.channel, channel.toIPC());
  socket.receive({ channel: other.id, message: { type: 'x' } });
  socket.receive({ channel: channel.id, message: 1 });
  channel.onmessage = (m) => got.push(['a2', m]);
  socket.receive({ channel: channel.id, message: 2 });
  channel.close();
  socket.receive({ channel: channel.id, message: 3 });
  socket.receive('not json');
  assert.deepEqual(plain(got), [['b', { type: 'x' }], ['a', 1], ['a2', 2]]);
});

test('a closed connection rejects the waiting invokes and those made while it is lost', async () => {
  const { window, sockets } = openPage();
  const [socket] = sockets;
  socket.open();
  const waiting = settled(window.invoke('vantrel.get_telemetry'));
  socket.drop(4001, 'Another browser is already connected to this plugin GUI');
  const { error } = await waiting;
  assert.equal(error.message, 'GUI bridge connection closed (4001 Another browser is already connected to this plugin GUI)');
  const later = await settled(window.invoke('vantrel.get_telemetry'));
  assert.equal(later.error.message, error.message);
  await tick();
  assert.equal(sockets.length, 1, 'a refusal is tried again only after a while');
});

test('a lost connection is opened again by itself; its first message restores it', async () => {
  const { window, sockets, events, advance } = openPage();
  sockets[0].open();
  sockets[0].receive({ heartbeat: true });
  sockets[0].drop(1006);
  assert.equal(window.__QUOR_INTERNALS__.bridge.lost.code, 1006);
  advance(250);
  assert.equal(sockets.length, 2, 'reconnects');
  sockets[1].open();
  assert.notEqual(window.__QUOR_INTERNALS__.bridge.lost, null, 'an open socket is not yet admitted');
  sockets[1].receive({ heartbeat: true });
  assert.equal(window.__QUOR_INTERNALS__.bridge.lost, null);
  assert.deepEqual(
    events.map((e) => e.type),
    ['quor-bridge-lost', 'quor-bridge-restored'],
  );
  const answered = settled(window.invoke('x'));
  sockets[1].receive({ id: sockets[1].sent[0].id, result: 1 });
  assert.deepEqual(plain(await answered), { value: 1 });
});

test('a link that brings nothing for 3 s is lost; the heartbeat keeps it', async () => {
  const { window, sockets, advance } = openPage();
  sockets[0].open();
  for (let i = 0; i < 10; i++) {
    advance(1000);
    sockets[0].receive({ heartbeat: true });
  }
  assert.equal(window.__QUOR_INTERNALS__.bridge.lost, null, 'a heartbeat a second keeps the link');
  const waiting = settled(window.invoke('vantrel.get_telemetry'));
  advance(3500);
  assert.equal((await waiting).error.message, 'GUI bridge connection stopped answering');
  assert.equal(sockets[0].readyState, 3, 'the silent socket is closed');
  advance(250);
  assert.equal(sockets.length, 2, 'and another is opened');
});

test('a refusal is tried again for a while, then left', () => {
  const { sockets, advance } = openPage();
  for (let i = 0; i < 12; i++) {
    const socket = sockets.at(-1);
    socket.open();
    socket.drop(4001, 'Another browser is already connected to this plugin GUI');
    advance(2000);
  }
  assert.equal(sockets.length, 11, 'ten retries');
});

test('the page can tell the browser road and hears once that its connection is gone', () => {
  const { window, sockets, events } = openPage();
  const { bridge } = window.__QUOR_INTERNALS__;
  assert.deepEqual(plain(bridge), { kind: 'browser', lost: null });
  sockets[0].open();
  sockets[0].drop(4001, 'Another browser is already connected to this plugin GUI');
  sockets[0].drop(1006);
  const lost = {
    code: 4001,
    reason: 'Another browser is already connected to this plugin GUI',
    message: 'GUI bridge connection closed (4001 Another browser is already connected to this plugin GUI)',
  };
  assert.deepEqual(plain(bridge.lost), lost);
  assert.deepEqual(events, [{ type: 'quor-bridge-lost', detail: lost }]);

  const unaddressed = openPage('');
  assert.equal(unaddressed.window.__QUOR_INTERNALS__.bridge.lost.code, 0, 'no address: lost from the start');
  assert.equal(unaddressed.events.length, 1);
});

test('a page address without a usable bridge rejects every invoke', async () => {
  for (const hash of ['', '#bridge=53187', `#token=${TOKEN}`, `#bridge=x&token=${TOKEN}`, '#bridge=1&token=../../x']) {
    const { window, sockets } = openPage(hash);
    assert.equal(sockets.length, 0, hash);
    const { error } = await settled(window.invoke('core.param.list'));
    assert.match(error.message, /GUI bridge address missing/, hash);
  }
});

test('the fragment leaves the address once read, and the tab alone keeps the bridge for its reloads', () => {
  const tab = newTab(`#bridge=53187&token=${TOKEN}`);
  const first = openPage(undefined, tab);
  assert.equal(first.sockets[0].url, `ws://127.0.0.1:53187/?token=${TOKEN}`);
  assert.deepEqual(tab.replaced, ['/'], 'the history entry is replaced by the address without its fragment');
  assert.equal(tab.location.href, 'http://127.0.0.1:8080/');
  // A reload of the same tab: no fragment, the kept bridge.
  const reloaded = openPage(undefined, tab);
  assert.equal(reloaded.sockets[0].url, `ws://127.0.0.1:53187/?token=${TOKEN}`);
  assert.deepEqual(tab.replaced, ['/']);
  // An address with a fragment names the bridge of a new run: it wins over the kept one.
  tab.location.hash = '#bridge=40000&token=' + TOKEN.replace('0f8f', '1111');
  assert.equal(openPage(undefined, tab).sockets[0].url, `ws://127.0.0.1:40000/?token=${TOKEN.replace('0f8f', '1111')}`);
  // Another tab has nothing kept.
  const other = openPage(undefined, newTab(''));
  assert.equal(other.sockets.length, 0);
});
