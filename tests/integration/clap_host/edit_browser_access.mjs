// The editor as a screen reader meets it: `clap_host edit` plays audio whose
// level keeps changing into the shipped plug-in, headless Chromium opens its
// page (through a fault-injecting proxy, so the link can be dropped), and the
// test reads what a screen reader reads: Chromium's accessibility tree over
// the DevTools protocol, and the page's live regions as they change.
//
// A focused control keeps its name while the audio moves its value, and
// nothing is said that the user did not ask for; every modal dialog leaves
// nothing else in the tree and nothing else focusable; every outcome of an
// action is told once, politely, in words; the preset shown is marked as
// current; canvases are out of the tree; headings and regions follow the
// screen; a lost link tells its return; a refused second browser puts focus
// on its way out. The headings and an outcome are read in every locale.
//
// usage: node edit_browser_access.mjs <clap_host> <plugin.clap> <web-interface.zip>
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { checks, chromium, chromiumArgs, escapeFrom, eventually, mainScreen, opened as layerOpened, reading, sleep, startHost, testArguments } from './editHost.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const { startFaultProxy } = await import(pathToFileURL(join(here, 'faultProxy.mjs')).href);
const { host, plugin, archive, chromiumPath } = testArguments(import.meta.url);
const { check, fail, finish } = checks('edit-mode screen reader test');

// Six seconds of a stereo 48 kHz 16-bit 200 Hz tone rising from -36 dBFS
// to +6 dBFS (held at full scale over the last second), looped by the host:
// the peaks climb for five seconds and clip for one, so the meters, GR and
// the loudness match gain never rest.
function levelsWav(path) {
  const rate = 48000;
  const frames = rate * 6;
  const data = Buffer.alloc(frames * 4);
  for (let i = 0; i < frames; i++) {
    const gain = 10 ** ((-36 + (42 * i) / frames) / 20);
    const v = Math.max(-1, Math.min(1, gain * Math.sin((2 * Math.PI * 200 * i) / rate)));
    const s = Math.round(v * 32767);
    data.writeInt16LE(s, i * 4);
    data.writeInt16LE(s, i * 4 + 2);
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8, 'ascii');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 4, 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(data.length, 40);
  writeFileSync(path, Buffer.concat([header, data]));
}

// Before the page's scripts run: every change of a live region's text is
// written down with its politeness, as a screen reader hears it (a region
// hidden from assistive technology says nothing).
const listenToLiveRegions = () => {
  const LIVE = '[aria-live]:not([aria-live="off"]), [role="status"], [role="alert"], [role="log"], [role="alertdialog"]';
  window.__told = [];
  const said = new Map();
  const observer = new MutationObserver((records) => {
    const regions = new Set();
    for (const r of records) {
      const node = r.target.nodeType === 1 ? r.target : r.target.parentElement;
      const around = node?.closest?.(LIVE);
      if (around) regions.add(around);
      for (const added of r.addedNodes) {
        if (added.nodeType !== 1) continue;
        if (added.matches(LIVE)) regions.add(added);
        for (const inner of added.querySelectorAll(LIVE)) regions.add(inner);
      }
    }
    for (const region of regions) {
      const text = region.textContent.trim();
      if (!region.isConnected || !text || region.closest('[aria-hidden="true"], [inert]')) continue;
      // The same words in the same node, re-rendered, are not said again.
      const first = region.firstElementChild ?? region.firstChild;
      if (said.get(region) === first && first !== null && region.__text === text) continue;
      said.set(region, first);
      region.__text = text;
      const live = region.getAttribute('aria-live') ?? (/alert/.test(region.getAttribute('role')) ? 'assertive' : 'polite');
      window.__told.push({ text, live });
    }
  });
  const start = () => observer.observe(document, { subtree: true, childList: true, characterData: true });
  start();
};

const folder = mkdtempSync(join(tmpdir(), 'edit-access-'));
const levels = join(folder, 'levels.wav');
levelsWav(levels);
// The host opens the support file's folder with the desktop's opener: one
// that opens it without a word, as on a desktop.
const opener = join(folder, 'bin');
mkdirSync(opener);
writeFileSync(join(opener, 'xdg-open'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
process.env.PATH = `${opener}:${process.env.PATH}`;
const hostRun = startHost(host, ['edit', plugin, '--page', archive, '--input', levels, '--ignore-stdin']);
const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });
let proxy;
// What the English main screen reads, beside which every other locale's is read.
let englishWords = new Set();
// And the text it reads there on its own.
let englishStrays = new Set();

// A page in a context of its own, with its locale, reading the tree over CDP.
async function openPage(address, locale = 'en-US', width = 1300) {
  const context = await browser.newContext({ locale, viewport: { width, height: 820 }, bypassCSP: true });
  await context.addInitScript(listenToLiveRegions);
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Accessibility.enable');
  await page.goto(address);
  return { context, page, cdp };
}

// The full tree: its nodes by id, the ones not ignored, and helpers to read it.
async function axTree(cdp) {
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  const byId = new Map(nodes.map((n) => [n.nodeId, n]));
  const prop = (n, name) => n.properties?.find((p) => p.name === name)?.value?.value;
  const role = (n) => n.role?.value;
  const name = (n) => n.name?.value ?? '';
  // Ignored nodes pass their children up, as a screen reader sees them.
  const shown = nodes.filter((n) => !n.ignored);
  const ancestors = (n) => {
    const up = [];
    for (let p = byId.get(n.parentId); p; p = byId.get(p.parentId)) up.push(p);
    return up;
  };
  return { nodes, shown, byId, prop, role, name, ancestors };
}

// The node a screen reader reads for the focused element: [role, name, description, checked].
async function focusedNode(cdp) {
  const { result } = await cdp.send('Runtime.evaluate', { expression: 'document.activeElement' });
  const { nodes } = await cdp.send('Accessibility.getPartialAXTree', { objectId: result.objectId, fetchRelatives: false });
  const n = nodes[0];
  // As it is spoken: the spaces Chromium puts between a control's inline parts before a comma are not heard.
  const spoken = (text) => (text ?? '').replace(/\s+/g, ' ').replace(/ ,/g, ',').trim();
  return { role: n?.role?.value, name: spoken(n?.name?.value), description: spoken(n?.description?.value) };
}

// What a screen reader reads of the `nth` element `selector` finds: the texts
// of the tree under it, in order.
async function readText(cdp, selector, nth = 0) {
  const { result } = await cdp.send('Runtime.evaluate', { expression: `document.querySelectorAll(${JSON.stringify(selector)})[${nth}]` });
  const { node } = await cdp.send('DOM.describeNode', { objectId: result.objectId });
  const ax = await axTree(cdp);
  const top = ax.nodes.find((n) => n.backendDOMNodeId === node.backendNodeId);
  const texts = [];
  const walk = (n) => {
    if (!n) return;
    if (!n.ignored && ax.role(n) === 'StaticText') texts.push(ax.name(n));
    for (const id of n.childIds ?? []) walk(ax.byId.get(id));
  };
  walk(top);
  return texts.join(' ').replace(/\s+/g, ' ').trim();
}

// The live-region texts told since the last look.
const told = async (page) => page.evaluate(() => window.__told.splice(0));
// The told texts after `act`, once `count` have come or 3 s passed, and a second more for a repeat.
async function toldAfter(page, act, count = 1) {
  await told(page);
  await act();
  await eventually(page, (n) => window.__told.length >= n, count).catch(() => {});
  await sleep(1000);
  return told(page);
}
const once = (list, pattern) => list.filter((e) => pattern.test(e.text) && e.live === 'polite').length === 1;
const show = (list) => JSON.stringify(list.map((e) => `${e.live}:${e.text}`));

// Everything the tree shows outside the open dialog `selector` (live regions
// aside), and the elements outside it that still take focus.
async function outsideDialog(page, cdp, selector) {
  const ax = await axTree(cdp);
  const { result } = await cdp.send('Runtime.evaluate', { expression: `document.querySelector(${JSON.stringify(selector)})` });
  const { node } = await cdp.send('DOM.describeNode', { objectId: result.objectId });
  const dialog = ax.nodes.find((n) => n.backendDOMNodeId === node.backendNodeId);
  if (!dialog) return { shown: ['(no dialog in the tree)'], focusable: [] };
  const inDialog = (n) => n === dialog || ax.ancestors(n).includes(dialog);
  const aboveDialog = new Set(ax.ancestors(dialog));
  const inLive = (n) => [n, ...ax.ancestors(n)].some((a) => ['status', 'alert', 'log'].includes(ax.role(a)));
  const quiet = ['RootWebArea', 'generic', 'none', 'InlineTextBox', 'LineBreak'];
  // A landmark the dialog is drawn inside would stay in the landmark list.
  const landmarks = ['banner', 'complementary', 'contentinfo', 'form', 'main', 'navigation', 'region', 'search'];
  const shown = ax.shown
    .filter((n) => !inDialog(n) && !inLive(n) && !quiet.includes(ax.role(n)))
    .filter((n) => !aboveDialog.has(n) || landmarks.includes(ax.role(n)))
    .map((n) => `${ax.role(n)} "${ax.name(n)}"`);
  const focusable = await page.evaluate((selector) => {
    const dialog = document.querySelector(selector);
    const back = document.activeElement;
    const took = [];
    for (const e of document.querySelectorAll('button, input, select, textarea, a[href], [tabindex]')) {
      // The dialog's own branch: a dialog under it (Settings under Support File) is covered by its content.
      if (dialog.contains(e) || e.contains(dialog)) continue;
      e.focus();
      if (document.activeElement === e) took.push(`${e.tagName.toLowerCase()}.${[...e.classList].join('.')}`);
    }
    back?.focus();
    return took;
  }, selector);
  return { shown, focusable };
}
async function checkModal(page, cdp, selector, what) {
  const { shown, focusable } = await outsideDialog(page, cdp, selector);
  check(shown.length === 0, `${what}: nothing else is in the accessibility tree (${shown.slice(0, 5).join(', ')})`);
  check(focusable.length === 0, `${what}: nothing else takes focus (${focusable.slice(0, 5).join(', ')})`);
}

// The text a screen reader reads inside each element `selector` matches, in
// the tree's order: the names of its shown text nodes, joined.
async function treeTexts(cdp, selector) {
  const ax = await axTree(cdp);
  const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
  const { nodeIds } = await cdp.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector });
  const texts = [];
  for (const nodeId of nodeIds) {
    const { node } = await cdp.send('DOM.describeNode', { nodeId });
    const top = ax.nodes.find((n) => n.backendDOMNodeId === node.backendNodeId);
    const inside = (n) => n === top || ax.ancestors(n).includes(top);
    const text = ax.shown.filter((n) => top && inside(n) && ax.role(n) === 'StaticText').map((n) => ax.name(n));
    texts.push(text.join(' ').replace(/\s+/g, ' ').trim());
  }
  return texts;
}

// The headings in tree order: "level name".
const headings = async (cdp) => {
  const ax = await axTree(cdp);
  return ax.shown.filter((n) => ax.role(n) === 'heading').map((n) => `${ax.prop(n, 'level')} ${ax.name(n)}`);
};

// Names a focused control took over `ms`, and how many values `valueOf`
// showed meanwhile; with `press`, the key is pressed on it twice on the way,
// further apart than the signal's clipped second.
// `press` is a key pressed a quarter and three quarters of the way through;
// `midway`, something done halfway that keeps the focus where it is.
async function namesWhileFocused(page, cdp, selector, valueOf, ms, press = null, midway = null) {
  await page.focus(selector);
  const names = new Set();
  const values = new Set();
  const start = Date.now();
  const steps = [];
  if (press) steps.push([start + ms / 4, () => page.keyboard.press(press)], [start + (3 * ms) / 4, () => page.keyboard.press(press)]);
  if (midway) steps.push([start + ms / 2, midway]);
  steps.sort((a, b) => a[0] - b[0]);
  // The window runs on, up to five times its length, until the value has
  // moved: on a loaded machine the meters' frames come late, and the name
  // must hold for as long as it is watched.
  for (const until = start + ms, bound = start + 5 * ms; Date.now() < until || (values.size < 2 && Date.now() < bound); ) {
    while (steps.length && Date.now() >= steps[0][0]) await steps.shift()[1]();
    names.add((await focusedNode(cdp)).name);
    values.add(await page.evaluate(valueOf));
    await sleep(40);
  }
  return { names: [...names], values: values.size };
}

// Each display locale's words for what the checks read: the regions in the
// screen's order (Input, Clipper, Inflate, Mix, Output), the Monitor group,
// the Link switch and the Gap field, Bypass told as it comes, a preset loaded.
const LOCALES = [
  ['ja', ['入力', 'クリッパー', 'Inflate', 'ミックス', '出力'], 'モニター', 'リンク', 'ギャップ', /^Bypass オン、/, /^プリセット「.+」を読み込みました。$/],
  ['de-DE', ['Eingang', 'Clipper', 'Inflate', 'Mischung', 'Ausgang'], 'Abhören', 'Link', 'Gap', /^Bypass ein, /, /^Preset „.+“ geladen\.$/],
  ['fr-FR', ['Entrée', 'Écrêteur', 'Inflate', 'Mixage', 'Sortie'], 'Écoute', 'Link', 'Gap', /^Bypass activé, /, /^Preset « .+ » chargé\.$/],
  ['es-ES', ['Entrada', 'Clipper', 'Inflate', 'Mezcla', 'Salida'], 'Monitorización', 'Link', 'Gap', /^Bypass activado, /, /^Preset «.+» cargado\.$/],
  ['zh-CN', ['输入', '削波器', 'Inflate', '混合', '输出'], '监听', '链接', '间距', /^Bypass 已打开，/, /^已载入预设“.+”。$/],
];

// The words the page's fixed labels may leave in English in every locale:
// the product, its parameters, modes and settings' choices, units, preset
// tags, and the words the other languages use as they are (Presets, Clipper,
// Oversampling, System, Link, Gap). The presets' names are data, read as they were
// named, and each language is named in its own. Anything else a screen reader
// reads must be in the display locale.
const FIXED_WORDS =
  /Vantrel Pro|Input gain|Output gain|Inflate|Dry\/Wet|Clean Below|Strict Ceiling|Ceiling|Soft Clip|Curve Shape|Loudness Match|Bypass|Delta|Hard Clip|Limiter|Presets|Clipper|Oversampling|System|Link|Gap|dBFS|LUFS|dB|RMS|GR|fps|[A-Z]{3,}/g;
// What the main screen gives a screen reader to read beyond the text it
// draws: names and descriptions of its nodes.
async function readWords(cdp) {
  const ax = await axTree(cdp);
  const words = new Set();
  for (const n of ax.shown) {
    if (['StaticText', 'InlineTextBox', 'RootWebArea'].includes(ax.role(n))) continue;
    for (const text of [ax.name(n), n.description?.value ?? '']) if (text) words.add(`${ax.role(n)} "${text.replace(/\s+/g, ' ').trim()}"`);
  }
  return words;
}
// The text a screen reader reads on its own as it moves through the page:
// text outside any control, heading or live region (the names of those are read above).
async function strayTexts(cdp) {
  const ax = await axTree(cdp);
  const named = ['button', 'slider', 'switch', 'radio', 'combobox', 'heading', 'link', 'option', 'menuitem', 'status', 'textbox', 'image'];
  const loose = (n) => ax.role(n) === 'StaticText' && !ax.ancestors(n).some((a) => named.includes(ax.role(a)));
  return ax.shown.filter(loose).map((n) => ax.name(n).replace(/\s+/g, ' ').trim());
}
// The texts read the same in a locale as in English that still hold English words.
const englishLeft = (english, other, names) =>
  [...other].filter((w) => english.has(w) && /[A-Za-z]{2,}/.test(names.reduce((t, n) => t.replaceAll(n, ''), w.replace(/^\S+ /, '')).replace(FIXED_WORDS, '')));

try {
  const { line: address } = await hostRun.address();
  const bridgePort = Number(/#bridge=(\d+)/.exec(address)[1]);
  proxy = await startFaultProxy(bridgePort);
  const viaProxy = address.replace(/#bridge=\d+/, `#bridge=${proxy.port}`);
  const { context, page, cdp } = await openPage(viaProxy);

  // ---- the first-start question: an alert dialog that describes itself and covers the page.
  await page.waitForSelector('.consent-dialog', { timeout: 60000 });
  {
    const ax = await axTree(cdp);
    const alert = ax.shown.find((n) => ax.role(n) === 'alertdialog');
    check(/anonymous diagnostic data/.test(alert?.description?.value ?? ''), `the consent alert dialog is described by its question (${alert?.description?.value})`);
    await checkModal(page, cdp, '.consent-dialog', 'the consent dialog');
  }
  check(await mainScreen(page), 'the main screen comes up');
  await told(page);

  // ---- headings and named regions in the screen's order; canvases out of the tree.
  {
    const h = await headings(cdp);
    const want = ['1 Vantrel Pro', '2 Input', '2 Clipper', '2 Inflate', '2 Mix', '2 Output'];
    check(JSON.stringify(h) === JSON.stringify(want), `the main screen's headings, in order (${h.join(' | ')})`);
    const ax = await axTree(cdp);
    const regions = ax.shown.filter((n) => ax.role(n) === 'region').map((n) => ax.name(n));
    check(JSON.stringify(regions) === JSON.stringify(['Input', 'Clipper', 'Inflate', 'Mix', 'Output']), `the named regions, in order (${regions})`);
    // Reading order is the screen's: left to right, the cards under the clipper.
    const boxes = await page.$$eval('.level-strip.input, .waveform-panel, .inflate-card, .mix-card, .level-strip.output', (l) =>
      l.map((e) => e.getBoundingClientRect()).map((r) => [Math.round(r.left), Math.round(r.top)]),
    );
    const [inS, clip, inflate, mix, out] = boxes;
    check(inS[0] < clip[0] && clip[1] < inflate[1] && inflate[0] < mix[0] && mix[0] < out[0], `the regions' boxes follow the same order (${JSON.stringify(boxes)})`);
    const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
    const { nodeIds } = await cdp.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector: 'canvas' });
    const canvases = [];
    for (const nodeId of nodeIds) {
      const { node } = await cdp.send('DOM.describeNode', { nodeId });
      const { nodes } = await cdp.send('Accessibility.getPartialAXTree', { backendNodeId: node.backendNodeId, fetchRelatives: false });
      const n = nodes[0];
      canvases.push(n.ignored || (n.name?.value ?? '') !== '' ? 'ok' : `unnamed ${n.role?.value}`);
    }
    const named = canvases;
    englishWords = await readWords(cdp);
    englishStrays = new Set(await strayTexts(cdp));
    check(canvases.length === 6 && named.every((n) => n === 'ok'), `the six canvases are out of the tree or named (${named})`);
  }

  // ---- a focused control keeps its name while the audio moves its value; nothing is said unasked.
  {
    const wasOn = (await page.getAttribute('.loudness-match', 'aria-checked')) === 'true';
    if (!wasOn) await page.click('.loudness-match');
    await page.waitForFunction(() => /dB/.test(document.querySelector('.loudness-match .lm-value')?.textContent ?? ''));
    await told(page);
    const lm = await namesWhileFocused(page, cdp, '.loudness-match', () => document.querySelector('.lm-value').textContent, 6500);
    check(lm.values > 1, `the loudness match gain moved while the switch had focus (${lm.values} values)`);
    check(JSON.stringify(lm.names) === '["Loudness Match"]', `the focused switch's name stays "Loudness Match" (${lm.names.slice(0, 4)})`);
    const state = await focusedNode(cdp);
    check(state.role === 'switch', `it is read as a switch (${state.role})`);
    const gain = await page.$eval('.lm-readout', (e) => e.textContent).catch(() => '(none)');
    check(/^Loudness Match gain: [+−]?\d+\.\d dB$|^Loudness Match gain: 0\.0 dB$/.test(gain), `the gain is text beside it, in words (${gain})`);
    // The test signal's clipping is steady, so its GR maximum is back where it
    // was within a block of a reset; the wheel raises the input gain halfway
    // (the pointer's wheel leaves the focus where it is) to move it for sure.
    const inputKnob = await page.$('.level-strip.input .gain-knob');
    const wheelInputGain = async (deltaY) => {
      const box = await inputKnob.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      for (let i = 0; i < 2; ++i) await page.mouse.wheel(0, deltaY);
    };
    for (const [selector, name, valueOf, midway] of [
      ['.level-strip.output .peak-readout', 'Reset Peak and RMS maxima', () => document.querySelector('.level-strip.output .peak-words')?.textContent],
      ['.level-strip.input .peak-readout', 'Reset Peak and RMS maxima', () => document.querySelector('.level-strip.input .peak-words')?.textContent],
      ['.gr-readout', 'Reset the GR maximum', () => document.querySelector('.gr-words')?.textContent, () => wheelInputGain(-100)],
    ]) {
      // Enter resets the maxima: they start again and climb while it has focus.
      const r = await namesWhileFocused(page, cdp, selector, valueOf, 3000, 'Enter', midway);
      check(r.values > 1 && JSON.stringify(r.names) === JSON.stringify([name]), `${selector}: named by what it does while its maximum moves (${r.names.slice(0, 3)}; ${r.values} values)`);
    }
    await wheelInputGain(100);
    const peak = await page.$eval('.level-strip.input .peak-words', (e) => e.textContent).catch(() => '(none)');
    check(/^Input peak maximum: left -?\d+\.\d dBFS(, over 0 dBFS)?, right -?\d+\.\d dBFS(, over 0 dBFS)?$/.test(peak), `the peaks are said with channel and unit (${peak})`);
    // (The resets pressed above were asked for, and are told.)
    const quiet = (await told(page)).filter((e) => !/^Reset (Peak and RMS maxima|the GR maximum): done\.$/.test(e.text));
    check(quiet.length === 0, `nothing was said that the user did not ask for (${show(quiet).slice(0, 200)})`);
    // Each reset, and a gain matched from the menu, tells its outcome once.
    for (const [what, act, said] of [
      ['the peak reset', () => page.click('.level-strip.input .peak-readout'), /^Reset Peak and RMS maxima: done\.$/],
      ['the GR reset', () => page.click('.gr-readout'), /^Reset the GR maximum: done\.$/],
      [
        'a gain matched from the menu',
        async () => {
          await page.click('.level-strip.input .gain-match-button');
          await page.click('.menu .menu-item:not([aria-disabled="true"]) >> nth=0');
        },
        /^Set input peak to: -?\d+(\.\d)? dBFS: done\.$/,
      ],
    ]) {
      const r = await toldAfter(page, act);
      check(once(r, said) && r.length === 1, `${what} is told once (${show(r)})`);
    }
    // Bypass with the match on: the pill tells the mode once; the moving gain beside it is not said again.
    await page.click('.monitor-button.bypass');
    await page.waitForFunction(() => /Loudness matched [+−]?\d/.test(document.querySelector('.monitor-pill')?.textContent ?? ''));
    await sleep(3000);
    const bypassTold = await told(page);
    check(once(bypassTold, /^Bypass on, loudness matched\.$/) && bypassTold.length === 1, `Bypass is told once, in words, without the gain that moves beside it (${show(bypassTold).slice(0, 200)})`);
    // The Loudness Match switch turned under Bypass: the switch says its state; the pill tells nothing more.
    await page.focus('.loudness-match');
    const turned = await toldAfter(page, () => page.keyboard.press('Space'));
    check(turned.length === 0, `turning Loudness Match under Bypass is not told again by the pill (${show(turned)})`);
    await page.keyboard.press('Space');
    await page.click('.monitor-button.bypass');
    if (!wasOn) await page.click('.loudness-match');
  }

  // ---- Clean Below, drawn muted while soft clipping is off, says so in its value.
  for (const [softClip, said] of [
    [false, /^-?\d+\.\d dB, no effect while Soft Clip is off$/],
    [true, /^-?\d+\.\d dB$/],
  ]) {
    if ((await page.getAttribute('.soft-clip-toggle', 'aria-checked')) !== String(softClip)) await page.click('.soft-clip-toggle');
    await page.waitForSelector(`.soft-clip-toggle[aria-checked="${softClip}"]`);
    await page.focus('.clip-handle.cleanBelow .editable-value');
    // (The protocol's tree gives a slider's number; its value text is what the platform reads.)
    const valueText = () => page.$eval('.clip-handle.cleanBelow .editable-value', (e) => e.getAttribute('aria-valuetext'));
    const value = await reading(valueText, (v) => said.test(v));
    const { name } = await focusedNode(cdp);
    check(name === 'Clean Below' && said.test(value), `Clean Below with Soft Clip ${softClip ? 'on' : 'off'} reads "${value}" under its steady name (${name})`);
  }

  // ---- a value that opens its field keeps its parameter's name while the
  // plug-in moves the value (the wheel over its knob or slider leaves the
  // focus where it is): a spin button, the value its value text.
  {
    const wheelOver = async (selector, deltaY) => {
      const box = await (await page.$(selector)).boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      for (let i = 0; i < 3; ++i) await page.mouse.wheel(0, deltaY);
    };
    for (const [selector, name, wheeled, deltaY, said] of [
      ['.level-strip.input .editable-value.gain-value', 'Input gain', '.level-strip.input .gain-knob', 100, /^[+-]?\d+\.\d dB$/],
      ['.mix-card .editable-value', 'Dry/Wet', '.mix-card .slider', 100, /^\d+(\.\d)? ?%$/],
    ]) {
      // (The protocol's tree gives a spin button's number; its value text is what the platform reads.)
      const read = async () => ({ ...(await focusedNode(cdp)), text: await page.$eval(selector, (e) => e.getAttribute('aria-valuetext')) });
      await page.focus(selector);
      const before = await read();
      await wheelOver(wheeled, deltaY);
      const after = await reading(read, (f) => f.text !== before.text);
      const still = await page.evaluate((sel) => document.activeElement?.matches(sel) === true, selector);
      check(
        still && before.name === name && after.name === name && after.role === 'spinbutton' && after.text !== before.text && said.test(after.text ?? ''),
        `${name}: the focused value keeps its name while its value moves, its value as value text (${before.role} "${before.name}" "${before.text}" -> ${after.role} "${after.name}" "${after.text}")`,
      );
      await wheelOver(wheeled, -deltaY);
    }
  }

  // ---- Alt held flips the link for a drag: said once, in words, as the hold starts.
  {
    const stored = (await page.getAttribute('.clip-link-button', 'aria-pressed')) === 'true';
    await page.focus('.clip-link-button');
    const held = await toldAfter(page, () => page.keyboard.down('Alt'));
    const flipped = await page.$eval('.link-column', (e) => e.classList.contains('linked'));
    await page.keyboard.up('Alt');
    const want = stored ? /^Link off while Alt \/ Option is held\.$/ : /^Link on while Alt \/ Option is held\.$/;
    check(flipped !== stored && once(held, want) && held.length === 1, `the link Alt flips is told once, in words (${show(held)})`);
    const switchState = await page.getAttribute('.clip-link-button', 'aria-pressed');
    check(switchState === String(stored), `the Link switch keeps its stored state (${switchState})`);
  }

  // ---- the loudness readouts are read with their strip, their measure and their unit.
  {
    // (Each scale chosen is told as applied once the plug-in took it.)
    const scale = async (nth) => {
      await page.click('.level-strip.input .meter-menu-button');
      await page.click(`.menu [role="menuitemradio"] >> nth=${nth}`);
    };
    await toldAfter(page, () => scale(1));
    await page.waitForSelector('.level-strip.input .loudness-readout');
    for (const [nth, measure] of [
      [0, 'momentary'],
      [1, 'short-term'],
    ]) {
      const pattern = new RegExp(`^Input ${measure} loudness: [+-]?\\d+\\.\\d LUFS$`);
      const read = await reading(() => readText(cdp, '.level-strip.input .loudness-readout', nth), (r) => pattern.test(r));
      check(pattern.test(read), `the ${measure} readout is read with its unit (${read})`);
    }
    await toldAfter(page, () => scale(0));
    await page.waitForSelector('.level-strip.input .peak-readout');
  }

  // ---- Delta is told once in words as it comes, and named in words at every width.
  {
    const t = await toldAfter(page, () => page.click('.monitor-button.delta'));
    check(once(t, /^Delta on: only what clipping changes\.$/) && t.length === 1, `Delta is told once, in words (${show(t)})`);
    await page.click('.monitor-button.delta');
    await page.waitForSelector('.monitor-pill', { state: 'detached' });
  }
  for (const width of [1300, 860]) {
    await page.setViewportSize({ width, height: 820 });
    await page.waitForFunction((w) => window.innerWidth === w, width);
    await page.focus('.monitor-button.delta');
    const { name } = await focusedNode(cdp);
    check(name === 'Delta', `at ${width} px the Delta button is named "Delta" (${name})`);
  }
  await page.setViewportSize({ width: 1300, height: 820 });

  // ---- a checked menu item does not read its tick; a chosen scale and reference are told; the reference field is named.
  {
    await page.click('.level-strip.input .meter-menu-button');
    await page.waitForSelector('.menu');
    const { name } = await focusedNode(cdp);
    check(name === 'Peak / RMS (dBFS)', `the checked menu item reads its words, not its tick (${name})`);
    const t = await toldAfter(page, () => page.click('.menu .menu-item:has-text("Loudness (LUFS)")'));
    check(once(t, /^Loudness \(LUFS\): applied\.$/) && t.length === 1, `choosing the loudness scale is told once (${show(t)})`);
    // The momentary and short-term figures are read with their side, measure and unit.
    const loudness = await reading(
      () => treeTexts(cdp, '.level-strip .loudness-readout'),
      (l) => l.length === 4 && l.every((x) => !/—/.test(x)),
    );
    const measures = ['Input momentary', 'Input short-term', 'Output momentary', 'Output short-term'];
    const said = (x, i) => new RegExp(`^${measures[i]} loudness: ([+-]?\\d+\\.\\d LUFS|no signal|not measured yet)$`).test(x);
    check(loudness.length === 4 && loudness.every(said), `the loudness readouts are read with side, measure and unit (${loudness.join(' | ')})`);
    await page.click('.level-strip.input .meter-menu-button');
    await page.click('.menu .menu-item:has-text("Custom")');
    await page.waitForSelector('.small-dialog input');
    const field = await focusedNode(cdp);
    check(field.name === 'Loudness reference in LUFS', `the reference field is named by what it holds (${field.name})`);
    await checkModal(page, cdp, '.small-dialog', 'the loudness reference dialog');
    await page.fill('.small-dialog input', '-20');
    const r = await toldAfter(page, () => page.click('.small-dialog .button.primary'));
    check(once(r, /^Loudness reference: −20 LUFS: applied\.$/) && r.length === 1, `a custom reference is told once (${show(r)})`);
    await page.focus('.level-strip.output .integrated-readout');
    const integrated = (await focusedNode(cdp)).name;
    check(integrated === 'Reset Integrated for input and output', `the Integrated button is named by what it does (${integrated})`);
    const reset = await toldAfter(page, () => page.click('.level-strip.output .integrated-readout'));
    check(once(reset, /^Reset Integrated for input and output: done\.$/) && reset.length === 1, `the Integrated reset is told once (${show(reset)})`);
    await page.click('.level-strip.input .meter-menu-button');
    const back = await toldAfter(page, () => page.click('.menu .menu-item:has-text("Peak / RMS")'));
    check(once(back, /^Peak \/ RMS \(dBFS\): applied\.$/) && back.length === 1, `choosing the peak scale again is told once (${show(back)})`);
    await page.waitForSelector('.peak-readout');
    // The checked item chosen again changes nothing, and so says nothing.
    await page.click('.level-strip.input .meter-menu-button');
    const same = await toldAfter(page, () => page.click('.menu .menu-item:has-text("Peak / RMS")'));
    check(same.length === 0, `choosing the checked scale tells no outcome (${show(same)})`);
  }

  // ---- Settings and its Support File dialog cover the page; a setting applied is told once.
  {
    await page.click('.settings-button');
    await page.waitForSelector('.settings-panel');
    await checkModal(page, cdp, '.settings-panel', 'Settings');
    for (const w of await readWords(cdp)) englishWords.add(w);
    const current = await page.$eval('.settings-panel [role="radiogroup"][aria-label="Frame rate"] [aria-checked="true"]', (e) => e.textContent);
    const other = current === '30 fps' ? '60 fps' : '30 fps';
    const t = await toldAfter(page, () => page.click(`.settings-panel [role="radiogroup"][aria-label="Frame rate"] >> text=${other}`));
    check(once(t, new RegExp(`^Frame rate: ${other}: applied\\.$`)) && t.length === 1, `a setting applied is told once (${show(t)})`);
    await escapeFrom(page, '.settings-panel');
    // An error notice is up (the user guide could not be opened): it is told
    // once as it comes, and not again when the language changes under it.
    writeFileSync(join(opener, 'xdg-open'), '#!/bin/sh\nexit 3\n', { mode: 0o755 });
    const failed = await toldAfter(page, () => page.click('.main-header button:has-text("User guide")'));
    writeFileSync(join(opener, 'xdg-open'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
    check(
      failed.length === 1 && failed[0].live === 'assertive' && /^Could not open the user guide\.$/.test(failed[0].text),
      `a failure is told once, as an alert (${show(failed)})`,
    );
    await page.click('.settings-button');
    await page.waitForSelector('.settings-panel');
    // A new language: the whole outcome in it, punctuated as it punctuates.
    const language = '.settings-panel select:has(option[value="ja"])';
    const was = await page.$eval(language, (e) => e.value);
    for (const [value, said] of [
      ['fr', /^Langue : Français : appliqué\.$/],
      ['ja', /^言語：日本語：適用しました。$/],
      ['de', /^Sprache: Deutsch: übernommen\.$/],
      [was, /^Language: .+: applied\.$/],
    ]) {
      const l = await toldAfter(page, () => page.selectOption(language, value));
      check(once(l, said) && l.length === 1, `a change of language to ${value} is told once, wholly in it (${show(l)})`);
    }
    // (The notice stays reachable beside a dialog: it goes before the next one.)
    await page.$eval('.notice.error .notice-close', (b) => b.click());
    await page.waitForSelector('.notice.error', { state: 'detached' });
    // Reached by Tab, the button says what it makes.
    await page.focus('.settings-panel .button:has-text("Generate")');
    const generate = await focusedNode(cdp);
    check(generate.name === 'Generate Support File', `the support file's button is named by what it makes (${generate.name})`);
    await page.click('.settings-panel .button:has-text("Generate")');
    await page.waitForSelector('.support-dialog');
    await checkModal(page, cdp, '.support-dialog', 'the Support File dialog');
    {
      const ax = await axTree(cdp);
      const body = ax.shown.find((n) => /dialog/.test(ax.role(n)) && /upport/.test(ax.name(n)))?.description?.value ?? '';
      check(body.length > 0, `the Support File dialog is described by its text (${body})`);
    }
    // The file made: the dialog closes and says so once; focus stays in Settings.
    const made = await toldAfter(page, () => page.click('.support-dialog .button.primary'));
    check(once(made, /^Generate Support File: done\.$/) && made.length === 1, `a support file made is told once (${show(made)})`);
    check(await page.evaluate(() => document.activeElement?.closest('.settings-panel') != null), 'focus is back in Settings once the support file is made');
    await escapeFrom(page, '.settings-panel');
    const back = await page.evaluate(() => document.querySelector('.main-layer .main-header').closest('[inert]') === null);
    check(back, 'the page is usable again once Settings closed');
  }

  // ---- About covers the page.
  await page.click('.logo-mark');
  await page.waitForSelector('.about-dialog');
  await checkModal(page, cdp, '.about-dialog', 'About');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.about-dialog', { state: 'detached' });

  // ---- presets: outcomes told once, the shown preset marked, focus on a saved preset, headings in order.
  {
    const stepped = await toldAfter(page, () => page.click('.main-header .preset-step >> nth=1'));
    const stepName = await page.$eval('.main-header .preset-name-text', (e) => e.textContent);
    check(once(stepped, new RegExp(`^Preset “${stepName}” loaded\\.$`)) && stepped.length === 1, `a step is told once (${show(stepped)})`);
    // A change of a value the preset holds is said in words on the preset's name.
    await page.click('.inflate-card .toggle');
    await page.waitForSelector('.main-header .dirty-mark');
    await page.focus('.main-header .preset-name');
    const dirty = await focusedNode(cdp);
    check(dirty.name === `${stepName}, changed`, `a changed preset says so in words (${dirty.name})`);
    await page.click('.main-header .preset-name');
    await page.waitForSelector('.preset-browser .preset-item');
    const h = await headings(cdp);
    check(JSON.stringify(h) === JSON.stringify(['1 Presets', '2 Factory', '2 User', `2 ${stepName}`]), `the preset browser's headings, in order (${h.join(' | ')})`);
    const ax = await axTree(cdp);
    check(ax.shown.some((n) => ax.role(n) === 'region' && ax.name(n) === 'Preset details'), 'the detail panel is a named region');
    for (const w of await readWords(cdp)) englishWords.add(w);
    // Choosing another preset marks it as the current item and names the active one in words.
    const items = await page.$$('.preset-list .preset-item');
    await items[0].click();
    await page.waitForFunction(() => document.querySelectorAll('.preset-item[aria-current="true"]').length === 1);
    const chosen = await focusedNode(cdp);
    const current = await page.$eval('.preset-item[aria-current="true"] .item-name', (e) => e.textContent);
    const firstName = await items[0].$eval('.item-name', (e) => e.textContent);
    check(current === firstName && chosen.name.startsWith(firstName), `the chosen preset is the current item (${current}; ${chosen.name})`);
    await page.focus('.preset-item:has(.active-dot.on)');
    const activeRow = (await focusedNode(cdp)).name;
    check(activeRow.startsWith(`${stepName}, active`), `the active preset says so in words (${activeRow})`);
    await items[0].focus();
    const loaded = await toldAfter(page, () => page.click('.detail-panel .button.primary'));
    check(once(loaded, new RegExp(`^Preset “${firstName}” loaded\\.$`)) && loaded.length === 1, `Load is told once (${show(loaded)})`);

    // Save: the dialog covers the page, the outcome is told once, focus goes to the new preset.
    await page.click('.save-current');
    await page.waitForSelector('.small-dialog .text-field');
    await checkModal(page, cdp, '.small-dialog', 'the Save dialog');
    for (const w of await readWords(cdp)) englishWords.add(w);
    await page.fill('.small-dialog .text-field', 'Told here');
    const saved = await toldAfter(page, () => page.click('.small-dialog .button.primary'));
    check(once(saved, /^Preset “Told here” saved\.$/) && saved.length === 1, `a save is told once (${show(saved)})`);
    const focus = await reading(() => focusedNode(cdp), (f) => f.name.startsWith('Told here'));
    check(focus.name.startsWith('Told here'), `focus goes to the saved preset (${focus.role} "${focus.name}")`);
    // Update, rename, delete from the actions menu.
    const viaMenu = async (item) => {
      await page.click('.detail-panel .actions-button');
      await page.click(`.actions-menu .menu-item:has-text("${item}")`);
    };
    const updated = await toldAfter(page, () => viaMenu('Update'));
    check(once(updated, /^Preset “Told here” updated with the current settings\.$/) && updated.length === 1, `Update is told once (${show(updated)})`);
    await viaMenu('Rename');
    await page.waitForSelector('.small-dialog .text-field');
    await checkModal(page, cdp, '.small-dialog', 'the Rename dialog');
    await page.fill('.small-dialog .text-field', 'Renamed here');
    const renamed = await toldAfter(page, () => page.click('.small-dialog .button.primary'));
    check(once(renamed, /^Preset renamed to “Renamed here”\.$/) && renamed.length === 1, `a rename is told once (${show(renamed)})`);
    await viaMenu('Delete');
    await page.waitForSelector('.small-dialog .button.danger');
    await checkModal(page, cdp, '.small-dialog', 'the Delete dialog');
    {
      const ax = await axTree(cdp);
      const question = ax.shown.find((n) => /dialog/.test(ax.role(n)))?.description?.value ?? '';
      check(/Renamed here/.test(question), `the Delete dialog is described by its question (${question})`);
    }
    const deleted = await toldAfter(page, () => page.click('.small-dialog .button.danger'));
    check(once(deleted, /^Preset “Renamed here” deleted\.$/) && deleted.length === 1, `a delete is told once (${show(deleted)})`);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.preset-browser', { state: 'detached' });
  }

  // ---- the link lost and back: the lost dialog describes itself truly; the return is told once.
  {
    await told(page);
    proxy.stall();
    proxy.reset();
    await page.waitForSelector('.connection-lost', { timeout: 30000 });
    const ax = await axTree(cdp);
    const alert = ax.shown.find((n) => ax.role(n) === 'alertdialog');
    const described = alert?.description?.value ?? '';
    check(/reconnects by itself/.test(described) && !/Reload the page to reconnect/.test(described), `the lost-link alert says the page reconnects by itself (${described})`);
    await checkModal(page, cdp, '.connection-lost', 'the lost-link dialog');
    const t0 = await told(page);
    proxy.resume();
    await page.waitForSelector('.connection-lost', { state: 'detached', timeout: 30000 });
    await sleep(1500);
    const back = await told(page);
    check(once(back, /^Connection to the plugin restored\.$/) && back.length === 1, `the link's return is told once (${show(back)}; before: ${show(t0)})`);
  }

  // ---- replies lost in a reset: each action is told as it turned out once the link is back, in its own words.
  {
    const across = async (act) => {
      await told(page);
      proxy.stall('down');
      await act();
      await sleep(1500);
      proxy.reset();
      proxy.resume();
      await page.waitForSelector('.connection-lost', { state: 'detached', timeout: 30000 });
      await sleep(2000);
      // Besides the link's own return.
      return (await told(page)).filter((e) => e.live === 'polite' && !/^Connection to the plugin restored/.test(e.text));
    };
    const saveHeld = async () => {
      await page.click('.save-current');
      await page.waitForSelector('.small-dialog .text-field');
      await page.fill('.small-dialog .text-field', 'Held');
      await page.click('.small-dialog .button.primary');
    };
    // The preset browser opens with the replies held too: the listing it
    // reads as it opens is lost with the save's reply.
    // A failure shown, whether or not its alert is still being told: the
    // notices come back with the link, and tell for two seconds from then.
    const failures = () =>
      page.$$eval('[role="alert"], .notice.error .selectable', (a) => [...new Set(a.map((e) => e.textContent).filter((x) => /Could not/.test(x)))]);
    const held = await across(async () => {
      await page.click('.main-header .preset-name');
      await page.waitForSelector('.preset-browser .preset-item');
      await saveHeld();
    });
    const failed = await failures();
    check(once(held, /^Preset “Held” saved\.$/) && held.length === 1 && failed.length === 0, `a save whose reply was lost is told as saved once the link is back (${show(held)}; ${failed})`);
    await page.waitForSelector('.small-dialog', { state: 'detached' }).catch(() => {});
    const again = await toldAfter(page, saveHeld);
    check(once(again, /^Preset “Held” saved\.$/) && again.length === 1, `saving that name again is told as a save (${show(again)})`);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.preset-browser', { state: 'detached' });
    const stepped = await across(() => page.click('.main-header .preset-step >> nth=1'));
    const stepFailed = await failures();
    check(stepped.filter((e) => /^Preset “.+” loaded\.$/.test(e.text)).length === 1 && stepFailed.length === 0, `a step whose reply was lost is told as loaded once the link is back (${show(stepped)}; ${stepFailed})`);
    // A setting is told as applied once the link is back: the plug-in took it.
    const chooseScale = async (scale) => {
      await page.click('.level-strip.input .meter-menu-button');
      await page.waitForSelector('.menu');
      await page.click(`.menu .menu-item:has-text("${scale}")`);
    };
    const scaled = await across(() => chooseScale('Loudness (LUFS)'));
    const scaleFailed = await failures();
    check(once(scaled, /^Loudness \(LUFS\): applied\.$/) && scaled.length === 1 && scaleFailed.length === 0, `a setting whose reply was lost is told as applied once the link is back (${show(scaled)}; ${scaleFailed})`);
    await toldAfter(page, () => chooseScale('Peak / RMS (dBFS)'));
    // A parameter edit tells nothing. Its begin went, and its value waited
    // for the begin's reply, which was lost: the switch shows the value the
    // plug-in still holds once the link is back.
    const softClip = await page.getAttribute('.soft-clip-toggle', 'aria-checked');
    const edited = await across(async () => {
      await page.click('.soft-clip-toggle');
      await page.waitForSelector(`.soft-clip-toggle[aria-checked="${softClip !== 'true'}"]`);
    });
    const editFailed = await failures();
    const shown = await page.getAttribute('.soft-clip-toggle', 'aria-checked');
    check(edited.length === 0 && editFailed.length === 0 && shown === softClip, `a parameter edit whose reply was lost shows no failure, and the plug-in's value once the link is back (${show(edited)}; ${editFailed}; ${softClip} -> ${shown})`);
  }

  // ---- a second browser is refused: focus on its Reload button.
  {
    const second = await openPage(address);
    await second.page.waitForSelector('.startup-error', { timeout: 30000 });
    const f = await reading(() => focusedNode(second.cdp), (n) => n.name === 'Reload');
    check(f.role === 'button' && f.name === 'Reload', `the refused browser's focus is on Reload (${f.role} "${f.name}")`);
    const refusedText = await second.page.textContent('.startup-body');
    check(/connects by itself/.test(refusedText), `the refused page says it connects by itself once the other closes (${refusedText})`);
    // The first browser goes: the refused one comes up by itself, says so once and keeps focus on a control.
    await told(second.page);
    await context.close();
    const up = await second.page.waitForSelector('.main-header', { timeout: 30000 }).catch(() => null);
    check(up !== null, 'the refused browser comes up once the first one closed');
    await sleep(1500);
    const back = await told(second.page);
    // (The loading screen's own status may come between.)
    const spoken = back.filter((e) => !/^Loading/.test(e.text));
    check(once(spoken, /^Connection to the plugin restored\.$/) && spoken.length === 1, `the refused browser's return is told once (${show(back)})`);
    const g = await focusedNode(second.cdp);
    check(g.role === 'button' && g.name !== '', `focus is on a control of the main screen, not the body (${g.role} "${g.name}")`);
    await second.context.close();
  }

  // ---- every other locale: the headings, regions, names, what is told and an outcome in its own words.
  for (const [locale, regionNames, monitorName, linkName, gapName, bypassText, loadedText] of LOCALES) {
    // The bridge takes the next browser once it has seen the last one go.
    let opened = null;
    for (let attempt = 0; attempt < 10 && !opened; attempt++) {
      const o = await openPage(address, locale);
      if (await mainScreen(o.page)) opened = o;
      else {
        await o.context.close();
        await sleep(500);
      }
    }
    check(opened !== null, `[${locale}] the main screen comes up`);
    if (!opened) continue;
    const { context: c, page: p, cdp: d } = opened;
    const h = await headings(d);
    check(h[1] === `2 ${regionNames[0]}` && h.length === 6, `[${locale}] the headings are in the locale (${h.join(' | ')})`);
    const ax = await axTree(d);
    const regions = ax.shown.filter((n) => ax.role(n) === 'region').map((n) => ax.name(n));
    check(JSON.stringify(regions) === JSON.stringify(regionNames), `[${locale}] the regions are named in the locale (${regions})`);
    const group = ax.shown.find((n) => ax.role(n) === 'group' && (ax.name(n) === monitorName || ax.name(n) === 'Monitor'));
    check(ax.name(group ?? {}) === monitorName, `[${locale}] the monitor group is named in the locale (${ax.name(group ?? {})})`);
    await p.focus('.clip-link-button');
    const link = await focusedNode(d);
    check(link.name === linkName, `[${locale}] the Link switch is named in the locale (${link.name})`);
    await p.focus('.gap-value .editable-value');
    const gap = await focusedNode(d);
    const gapText = await p.$eval('.gap-value .editable-value', (e) => e.getAttribute('aria-valuetext'));
    check(gap.name === gapName && gap.role === 'spinbutton' && /^\d+\.\d dB$/.test(gapText), `[${locale}] the Gap value is named in the locale, its value as its value text (${gap.role} "${gap.name}" ${gapText})`);
    // Drawn English labels beside a heading or a hidden drawing are not read as stray words.
    const english = (x) => englishStrays.has(x) && /[A-Za-z]{2,}/.test(x.replace(FIXED_WORDS, '').replace(/\b(Dry|Wet)\b/g, ''));
    const stray = (await strayTexts(d)).filter(english);
    check(stray.length === 0, `[${locale}] no text on the main screen is read in English on its own (${stray.join(' | ')})`);
    // The main screen, the preset browser with its Save dialog, and Settings.
    const read = await readWords(d);
    await p.click('.main-header .preset-name');
    await p.waitForSelector('.preset-browser .preset-item');
    for (const w of await readWords(d)) read.add(w);
    const names = await p.$$eval('.preset-item .item-name', (l) => l.map((e) => e.textContent));
    names.push('English', 'Deutsch', 'Français', 'Español');
    await p.click('.save-current');
    await layerOpened(p, '.small-dialog');
    for (const w of await readWords(d)) read.add(w);
    await escapeFrom(p, '.small-dialog');
    await escapeFrom(p, '.preset-browser');
    await p.click('.settings-button');
    await layerOpened(p, '.settings-panel');
    for (const w of await readWords(d)) read.add(w);
    await escapeFrom(p, '.settings-panel');
    const left = englishLeft(englishWords, read, names);
    check(left.length === 0, `[${locale}] nothing else on the main screen, the preset browser or Settings is read in English (${left.slice(0, 8).join(', ')})`);
    const bypass = await toldAfter(p, () => p.click('.monitor-button.bypass'));
    check(bypass.length === 1 && bypassText.test(bypass[0].text), `[${locale}] Bypass is told once in the locale (${show(bypass)})`);
    const delta = await toldAfter(p, () => p.click('.monitor-button.delta'));
    check(
      delta.length === 1 && /^Delta \S/.test(delta[0].text) && delta[0].text !== 'Delta on: only what clipping changes.',
      `[${locale}] Delta is told once in the locale (${show(delta)})`,
    );
    await p.click('.monitor-button.delta');
    await p.focus('.clip-link-button');
    const held = await toldAfter(p, () => p.keyboard.down('Alt'));
    await p.keyboard.up('Alt');
    check(
      held.length === 1 && /Alt \/ (Option|Opción)/.test(held[0].text) && !/ while Alt/.test(held[0].text),
      `[${locale}] the link Alt flips is told once in the locale (${show(held)})`,
    );
    const t = await toldAfter(p, () => p.click('.main-header .preset-step >> nth=1'));
    check(t.length === 1 && loadedText.test(t[0].text), `[${locale}] a step is told once in the locale (${show(t)})`);
    await c.close();
  }
} catch (e) {
  fail(e);
} finally {
  await browser.close().catch(() => {});
  proxy?.close();
  await hostRun.terminate();
  hostRun.cleanUp();
  rmSync(folder, { recursive: true, force: true });
}
finish(hostRun.stderr());
