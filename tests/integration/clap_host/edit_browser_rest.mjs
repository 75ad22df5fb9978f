// The live editor on a display whose scale changes and at rest: `clap_host
// edit` plays digital silence into the shipped plug-in, headless Chromium
// opens its page. Every canvas takes a backing store of its box's device
// pixels when the display's ratio changes at the same CSS size (1 to 2, and
// the fractional 2.5); in silence, with nothing changing, the page runs no
// animation frames and draws nothing, and the host sends no parameter values
// beyond its slow keep-alive; a hidden page stops asking for the meters and
// asks again when it shows.
//
// usage: node edit_browser_rest.mjs <clap_host> <plugin.clap> <web-interface.zip>
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { checks, chromium, chromiumArgs, eventually, mainScreen, reading, sleep, startHost, testArguments } from './editHost.mjs';

const { host, plugin, archive, chromiumPath } = testArguments(import.meta.url);
const { check, fail, finish } = checks('edit-mode display and rest test');

// One second of stereo 48 kHz 16-bit zeros, looped by the host.
function silenceWav(path) {
  const frames = 48000;
  const data = frames * 4;
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + data, 4);
  header.write('WAVEfmt ', 8, 'ascii');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(48000, 24);
  header.writeUInt32LE(48000 * 4, 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(data, 40);
  writeFileSync(path, Buffer.concat([header, Buffer.alloc(data)]));
}

// Counts, from before the page's own scripts run: animation-frame callbacks,
// 2D drawing calls (and frames begun with a clear), and what the host sends
// over the bridge's socket: parameter values pushed on the device-event
// channel, replies to the page's telemetry polls, everything else.
const counters = () => {
  const n = (window.__rest = { frames: 0, draws: 0, clears: 0, params: 0, telemetry: 0, other: 0, messages: 0 });
  const nativeRequest = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) =>
    nativeRequest((t) => {
      n.frames++;
      callback(t);
    });
  const proto = CanvasRenderingContext2D.prototype;
  for (const name of ['clearRect', 'fillRect', 'strokeRect', 'fill', 'stroke', 'fillText', 'strokeText', 'drawImage', 'putImageData']) {
    const native = proto[name];
    proto[name] = function (...args) {
      n.draws++;
      if (name === 'clearRect') n.clears++;
      return native.apply(this, args);
    };
  }
  const requests = new Map();
  const NativeSocket = window.WebSocket;
  window.WebSocket = class extends NativeSocket {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (event) => {
        n.messages++;
        let m = null;
        try {
          m = JSON.parse(event.data);
        } catch {
          // counted as other
        }
        if (m && typeof m.channel === 'number') {
          if (m.message?.type === 'parameter') n.params++;
          else n.other++;
        } else if (m && requests.get(m.id) === 'vantrel.get_telemetry') {
          n.telemetry++;
          requests.delete(m.id);
        } else {
          n.other++;
        }
      });
    }
    send(data) {
      try {
        const m = JSON.parse(data);
        requests.set(m.id, m.args?.request?.command?.type ?? m.command);
      } catch {
        // not a command
      }
      return super.send(data);
    }
  };
};

const work = mkdtempSync(join(tmpdir(), 'clap-host-rest-'));
const silence = join(work, 'silence.wav');
silenceWav(silence);
const hostRun = startHost(host, ['edit', plugin, '--page', archive, '--input', silence, '--ignore-stdin'], (line) => console.log(`  host: ${line}`));
const launching = chromium.launchPersistentContext(join(hostRun.home, 'chromium'), {
  executablePath: chromiumPath,
  headless: true,
  viewport: { width: 1151, height: 658 },
  args: ['--headless', ...chromiumArgs],
});
launching.catch(() => {});
let context;

// Each canvas: its box in CSS pixels and its backing store.
const canvases = (page) =>
  page.$$eval('canvas', (all) =>
    all.map((c) => {
      const r = c.getBoundingClientRect();
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let painted = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i]) painted++;
      return { name: c.parentElement.className, css: [r.width, r.height], store: [c.width, c.height], painted };
    }),
  );
const describe = (list) => list.map((c) => `${c.store.join('x')} for ${c.css.map((v) => +v.toFixed(3)).join('x')}`).join(', ');
// A backing store of device pixels: within one pixel of the box times the ratio.
const inDevicePixels = (list, dpr) =>
  list.length > 0 && list.every((c) => Math.abs(c.store[0] - c.css[0] * dpr) < 1 && Math.abs(c.store[1] - c.css[1] * dpr) < 1);

try {
  const { line: address } = await hostRun.address();
  context = await launching;
  await context.addInitScript(counters);
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(address);
  await mainScreen(page);
  check((await page.$('.startup-error')) === null, 'the page starts without a start-up error');
  const cdp = await context.newCDPSession(page);

  // ---- a change of display scale at the same CSS size ---------------------------------
  const atOne = await reading(() => canvases(page), (l) => l.length === 6 && inDevicePixels(l, 1));
  check(atOne.length === 6 && inDevicePixels(atOne, 1), `six canvases in device pixels at ratio 1 (${describe(atOne)})`);
  const drawn = atOne.map((c) => c.painted > 0);
  // Headless Chromium takes an emulated ratio without evaluating the page's
  // media queries again, as a real change of display does; an emulated media
  // feature that changes and changes back, each seen by the page before the
  // next, makes it evaluate them.
  const reduced = (on) => window.matchMedia('(prefers-reduced-motion: reduce)').matches === on;
  const setRatio = async (dpr, { width, height } = { width: 1151, height: 658 }) => {
    await cdp.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: dpr, mobile: false });
    const applied = await eventually(page, (r) => window.devicePixelRatio === r, dpr);
    await cdp.send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-reduced-motion', value: 'reduce' }] });
    const evaluated = await eventually(page, reduced, true);
    await cdp.send('Emulation.setEmulatedMedia', { features: [] });
    return applied && evaluated && (await eventually(page, reduced, false));
  };
  // The ratio changes at the same CSS size, to 2 and to 2.5; then, at 2.5,
  // the smallest window, where boxes rounded to CSS pixels first would miss
  // their device pixels (258.5 px high: 648 rows for 646.25).
  const steps = [
    { dpr: 2, what: 'the ratio changes to 2 at the same size' },
    { dpr: 2.5, what: 'the ratio changes to 2.5 at the same size' },
    { dpr: 2.5, size: { width: 750, height: 500 }, what: 'at ratio 2.5 the window shrinks to 750x500' },
  ];
  for (const { dpr, size, what } of steps) {
    check(await setRatio(dpr, size), `${what}: the page runs at ratio ${dpr}`);
    const list = await reading(
      () => canvases(page),
      (l) => l.length === 6 && inDevicePixels(l, dpr) && l.every((c, i) => !drawn[i] || c.painted > 0),
    );
    check(list.length === 6 && inDevicePixels(list, dpr), `${what}: every canvas's backing store is its box in device pixels (${describe(list)})`);
    const blank = list.filter((c, i) => drawn[i] && c.painted === 0).map((c) => c.name);
    check(blank.length === 0, `${what}: every canvas drawn before is drawn again (blank: ${blank.join(', ') || 'none'})`);
  }
  // The loudness scale's canvases follow the ratio as well.
  const meterScale = async (name) => {
    await page.click('.level-strip.input .meter-menu-button');
    await page.click(`[role="menuitemradio"]:has-text("${name}")`);
  };
  const loudness = () => canvases(page).then((l) => l.filter((c) => c.name.includes('loudness-bars')));
  await meterScale('LUFS');
  for (const dpr of [2.5, 2]) {
    if (dpr !== 2.5) check(await setRatio(dpr, { width: 750, height: 500 }), `the page runs at ratio ${dpr}`);
    const list = await reading(loudness, (l) => l.length === 2 && inDevicePixels(l, dpr));
    check(list.length === 2 && inDevicePixels(list, dpr), `at ratio ${dpr} the loudness canvases are their boxes in device pixels (${describe(list)})`);
  }
  await meterScale('dBFS');
  check(await reading(() => canvases(page), (l) => l.length === 6).then((l) => l.length === 6), 'back on the dBFS scale, six canvases');
  check(await setRatio(1), 'the page is back at ratio 1');

  // ---- at rest ---------------------------------------------------------------------------
  // Counts over one window of `ms`, per second, with the renderer's busy time
  // (the DevTools protocol's task duration) as a share of the window.
  await cdp.send('Performance.enable');
  const busy = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
  const window_ = async (ms) => {
    const before = await page.evaluate(() => ({ ...window.__rest }));
    const busyBefore = await busy();
    const started = Date.now();
    await sleep(ms);
    const after = await page.evaluate(() => ({ ...window.__rest }));
    const seconds = (Date.now() - started) / 1000;
    const rate = {};
    for (const k of Object.keys(after)) rate[k] = (after[k] - before[k]) / seconds;
    rate.cpu = (100 * ((await busy()) - busyBefore)) / seconds;
    return rate;
  };
  const show = (r) =>
    `${r.frames.toFixed(1)} animation callbacks/s, ${r.clears.toFixed(1)} canvas frames/s, ${r.draws.toFixed(1)} drawing calls/s, ` +
    `${r.params.toFixed(1)} parameter messages/s, ${r.telemetry.toFixed(1)} telemetry replies/s, ${r.other.toFixed(1)} other/s, ` +
    `renderer busy ${r.cpu.toFixed(1)} %`;
  // The clip trace fills its history with silence first (about six seconds
  // from the page's start) and the meters settle: wait for a quiet window,
  // within a bound, then measure one.
  const quiet = (r) => r.frames < 3 && r.draws < 10;
  let settling = await window_(2000);
  for (let i = 0; i < 10 && !quiet(settling); i++) settling = await window_(2000);
  const rest = await window_(4000);
  console.log(`  at rest: ${show(rest)}`);
  check(rest.frames < 3, `in silence the page runs almost no animation frames (${rest.frames.toFixed(1)}/s)`);
  check(rest.draws < 10, `in silence the page draws almost nothing (${rest.draws.toFixed(1)} drawing calls/s, ${rest.clears.toFixed(1)} canvas frames/s)`);
  check(rest.params <= 2, `with nothing changing the host sends parameter values only as a keep-alive (${rest.params.toFixed(1)}/s)`);
  check(rest.telemetry > 5, `the meters are still polled while the page shows (${rest.telemetry.toFixed(1)}/s)`);

  // ---- hidden and shown again --------------------------------------------------------------
  const setVisibility = (state) =>
    page.evaluate((s) => {
      Object.defineProperty(document, 'visibilityState', { value: s, configurable: true });
      Object.defineProperty(document, 'hidden', { value: s === 'hidden', configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    }, state);
  await setVisibility('hidden');
  const hidden = await window_(2000);
  console.log(`  hidden: ${show(hidden)}`);
  check(hidden.telemetry < 1, `a hidden page stops polling the meters (${hidden.telemetry.toFixed(1)} replies/s)`);
  check(hidden.params <= 2, `a hidden page gets no parameter values beyond the keep-alive (${hidden.params.toFixed(1)}/s)`);
  const polled = await page.evaluate(() => window.__rest.telemetry);
  await setVisibility('visible');
  check(await eventually(page, (n) => window.__rest.telemetry > n + 3, polled), 'shown again, the page polls the meters again');
  check(pageErrors.length === 0, `no page errors (${pageErrors.join('; ')})`);

  await context.close();
  context = undefined;
  const end = await hostRun.terminate();
  check(end !== null && end.code === 0, `host ends cleanly on SIGTERM (${JSON.stringify(end)})`);
} catch (e) {
  fail(e);
} finally {
  context ??= await launching.catch(() => undefined);
  await context?.close().catch(() => {});
  hostRun.cleanUp();
  rmSync(work, { recursive: true, force: true });
}
finish(hostRun.stderr());
