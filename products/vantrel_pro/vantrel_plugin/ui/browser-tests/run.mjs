// Browser tests: the built archive, served from its ZIP over local HTTP, in
// headless Chromium with the fake bootstrap and scripted device. Each main
// state is checked by element boxes, colours and texts; screenshots are kept.
//
// usage: node browser-tests/run.mjs <web-interface.zip | dist dir>
import { mkdtempSync, mkdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { chromium } from 'playwright-core';
import { axeEveryState, browserRoad, keyboardWalk, SIZES } from './accessibility.mjs';
import { checkHeaderAt } from './headerLayout.mjs';
import { canvasSignature } from './pageWaits.mjs';
import { bubbleOpened, eventually, gone, keysTaken, opened, reading, settled } from './pageWaits.mjs';
import { serveZip } from './zipServer.mjs';
import { fakeBootstrapSource } from '../testing/fake-bootstrap-source.mjs';

let archivePath = process.argv[2];
if (!archivePath) {
  console.error('usage: node browser-tests/run.mjs <web-interface.zip | dist dir>');
  process.exit(2);
}
if (statSync(archivePath).isDirectory()) archivePath = join(archivePath, '..', 'web-interface.zip');
const shots = join(dirname(archivePath), 'screenshots');
mkdirSync(shots, { recursive: true });

const bootstrap = fakeBootstrapSource();
// Counts the page's frame requests, times its frames, and keeps the frames
// requested and not yet run, with the device log's length at the last request.
const frameTimer = `(() => {
  const raf = window.requestAnimationFrame.bind(window);
  const caf = window.cancelAnimationFrame.bind(window);
  const stats = { perFrame: [], requests: 0, pending: new Set(), logAtRequest: 0 };
  window.__frameStats = stats;
  window.requestAnimationFrame = (cb) => {
    stats.requests++;
    stats.logAtRequest = window.__fakeDevice ? window.__fakeDevice.log.length : 0;
    const id = raf((t) => {
      stats.pending.delete(id);
      const start = performance.now();
      try { cb(t); } finally {
        const ms = performance.now() - start;
        const last = stats.perFrame[stats.perFrame.length - 1];
        if (last && last.t === t) last.ms += ms; else stats.perFrame.push({ t, ms });
      }
    });
    stats.pending.add(id);
    return id;
  };
  window.cancelAnimationFrame = (id) => {
    stats.pending.delete(id);
    caf(id);
  };
})();`;

const LOCALES = {
  en: {
    settings: 'Settings',
    consent: 'Help us improve quality.',
    guide: 'User guide',
    presets: 'Presets',
    factory: 'Factory',
    allow: 'Allow',
    initial: 'The default preset for Vantrel Pro.',
  },
  ja: {
    settings: '設定',
    consent: '品質向上にご協力ください。',
    guide: 'ユーザーガイド',
    presets: 'プリセット',
    factory: 'ファクトリー',
    allow: '許可する',
    initial: 'Vantrel Pro の既定のプリセットです。',
  },
  de: {
    settings: 'Einstellungen',
    consent: 'Helfen Sie uns, die Qualität zu verbessern.',
    guide: 'Benutzerhandbuch',
    presets: 'Presets',
    factory: 'Werk',
    allow: 'Erlauben',
    initial: 'Das Standard-Preset von Vantrel Pro.',
  },
  fr: {
    settings: 'Réglages',
    consent: 'Aidez-nous à améliorer la qualité.',
    guide: 'Guide de l’utilisateur',
    presets: 'Presets',
    factory: 'Usine',
    allow: 'Autoriser',
    initial: 'Le preset par défaut de Vantrel Pro.',
  },
  es: {
    settings: 'Ajustes',
    consent: 'Ayúdanos a mejorar la calidad.',
    guide: 'Guía del usuario',
    presets: 'Presets',
    factory: 'De fábrica',
    allow: 'Permitir',
    initial: 'El preset predeterminado de Vantrel Pro.',
  },
  'zh-Hans': {
    settings: '设置',
    consent: '帮助我们提升质量。',
    guide: '用户指南',
    presets: '预设',
    factory: '出厂',
    allow: '允许',
    initial: 'Vantrel Pro 的默认预设。',
  },
};

const failures = [];
let checks = 0;
function check(ok, what) {
  checks++;
  if (!ok) {
    failures.push(what);
    console.log(`  FAIL ${what}`);
  }
}
const near = (a, b, tol = 1) => Math.abs(a - b) <= tol;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const { server, archive, url } = await serveZip(archivePath, { '/__fake/bootstrap.js': bootstrap });
check(archive.names.includes('index.html'), 'archive holds index.html');
const userDataDir = mkdtempSync(join(tmpdir(), 'vantrel-page-chromium-'));
const context = await chromium.launchPersistentContext(userDataDir, {
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  viewport: { width: 1151, height: 658 },
  deviceScaleFactor: 1,
  args: [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
});

async function open(config = {}) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript({ content: `window.__fakeDeviceConfig = ${JSON.stringify({ latencyMs: 2, ...config })};` });
  await page.addInitScript({ content: bootstrap });
  await page.addInitScript({ content: frameTimer });
  await page.goto(url);
  await page.waitForSelector('.main-header, .consent-dialog, .startup-error', { timeout: 10000 });
  await page.evaluate(() => document.fonts.ready);
  await settled(page, '.main-header, .consent-dialog, .startup-error');
  page.errors = errors;
  return page;
}
const box = (page, sel) =>
  page.$eval(sel, (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.x, y: r.y, w: r.width, h: r.height };
  });
const css = (page, sel, prop) => page.$eval(sel, (e, p) => getComputedStyle(e)[p], prop);
const text = (page, sel) => page.$eval(sel, (e) => e.textContent.trim());
const commands = (page, type) => page.evaluate((t) => window.__fakeDevice.commands(t), type);

async function defaultState() {
  console.log('default');
  const page = await open();
  await settled(page, '.main-layer *');
  const header = await box(page, '.main-header');
  check(
    near(header.h, 52) && near(header.x, 8) && near(header.y, 8),
    `header 52 px high at 8,8 (${JSON.stringify(header)})`,
  );
  const strips = await page.$$eval('.level-strip', (els) => els.map((e) => e.getBoundingClientRect().width));
  check(strips.length === 2 && strips.every((w) => near(w, 128)), `strips 128 px wide (${strips})`);
  const cards = await box(page, '.card-row');
  check(near(cards.h, 84), `card row 84 px (${cards.h})`);
  check(near((await box(page, '.link-column')).w, 30), 'link column 30 px');
  check(near((await box(page, '.db-labels')).w, 32), 'dB labels 32 px');
  check(near((await box(page, '.gr-meter')).w, 20), 'gain-reduction meter 20 px');
  const display = await box(page, '.waveform-display');
  const gr = await box(page, '.gr-meter');
  check(near(gr.y, display.y + (display.h * 6) / 33, 1.5), 'GR meter starts at the 0 dB line');
  const meterArea = await box(page, '.level-strip.input .strip-meter-area');
  check(
    near(meterArea.y, display.y + (display.h * 6) / 33, 1.5) &&
      near(meterArea.y + meterArea.h, display.y + display.h, 1.5),
    'IN meters line up with the display',
  );
  const ceiling = await box(page, '.clip-handle.ceiling');
  check(near(ceiling.h, 28), 'handle pills 28 px high');
  check(near(ceiling.y + ceiling.h / 2, display.y + (display.h * 6) / 33, 1), 'Ceiling pill centred on 0 dB');
  check(
    (await css(page, '.clip-handle.ceiling', 'borderTopColor')) === 'rgb(242, 104, 89)',
    'Ceiling in the hard indicator colour',
  );
  check((await css(page, '.bound-line.ceiling', 'backgroundColor')) === 'rgb(242, 104, 89)', 'Ceiling line colour');
  const clean = await box(page, '.clip-handle.cleanBelow');
  check(near(clean.y + clean.h / 2, display.y + (display.h * 9) / 33, 1), 'Clean Below pill on -3 dB');
  check(
    near(ceiling.x + ceiling.w / 2, display.x + display.w / 2 - 56, 1) &&
      near(clean.x + clean.w / 2, display.x + display.w / 2 + 105, 1),
    'pills 56 px left and 105 px right of centre',
  );
  const dock = await box(page, '.curve-dock');
  check(
    near(dock.w, 250) && near(dock.h, 96) && near(dock.y + dock.h, display.y + display.h + 8),
    `curve dock 250 x 96 overlapping by 8 (${JSON.stringify(dock)})`,
  );
  const grip = await box(page, '.resize-grip');
  check(
    near(grip.w, 20) && near(grip.h, 20) && near(grip.x + 20, 1151) && near(grip.y + 20, 658),
    'resize grip 20 x 20 in the corner',
  );
  const link = await box(page, '.clip-link-button');
  check(
    near(link.w, 22) && near(link.h, 22) && near(link.y + 11, display.y + (display.h * 7.5) / 33, 1),
    'Link button 22 px, midway between the lines',
  );
  const knob = await box(page, '.gain-knob');
  check(near(knob.w, 46), 'gain knob 46 px');
  const preset = await reading(
    () => text(page, '.preset-name'),
    (t) => t === 'Default Preset',
  );
  check(preset === 'Default Preset', `preset bar shows the active preset (${preset})`);
  check(
    (await text(page, '.product-name')) === 'Vantrel Pro' && (await text(page, '.product-version')) === 'v1.0.2',
    'product name and version',
  );
  check((await text(page, '.level-strip.input .gain-value')) === '0.0dB', 'input gain readout');
  check((await text(page, '.level-strip.input .peak-readout')).includes('-inf'), 'peak reads -inf without signal');
  check(
    (await text(page, '.gr-readout .readout-value')) === '–' ||
      (await text(page, '.gr-readout .readout-value')) === '0.0',
    'GR max without signal',
  );
  check(
    (await page.$eval('html', (e) => getComputedStyle(e).getPropertyValue('--signal-normal-indicator').trim())) ===
      '#70ffdd',
    'theme variables written',
  );
  check((await css(page, 'body', 'fontFamily')).startsWith('Inter'), 'Inter first in the font list');
  await page.evaluate(() => document.fonts.ready);
  check(await page.evaluate(() => document.fonts.check('600 12px Inter')), 'Inter loaded from the archive');
  await page.screenshot({ path: join(shots, 'default.png') });
  check(page.errors.length === 0, `no page errors (${page.errors})`);
  const diag = await reading(
    () =>
      page.evaluate(() =>
        window.__fakeDevice.log.filter((e) => e.cmd === 'vantrel.page_diagnostic').map((e) => e.args.event),
      ),
    (d) => d.includes('rendered'),
  );
  check(
    JSON.stringify(diag) === JSON.stringify(['html', 'script', 'rendered']),
    `page diagnostics html, script, rendered (${diag})`,
  );
  return page;
}

const pixel = (page, sel, x, y) =>
  page.$eval(sel, (c, [x, y]) => Array.from(c.getContext('2d').getImageData(x, y, 1, 1).data), [x, y]);

async function clippingState() {
  console.log('clipping with meters moving');
  const page = await open({ telemetry: 'clipping' });
  const peak = await reading(
    () => text(page, '.level-strip.output .peak-readout'),
    (p) => /^-?\d/.test(p) && !p.startsWith('-inf'),
  );
  check(/^-?\d/.test(peak) && !peak.startsWith('-inf'), `peak readout moves (${peak})`);
  const grMax = await reading(
    () => text(page, '.gr-readout .readout-value'),
    (t) => t === '5.2',
  );
  check(grMax === '5.2', `GR max readout (${grMax})`);
  const a = await canvasSignature(page, '.waveform-canvas canvas');
  const b = await reading(
    () => canvasSignature(page, '.waveform-canvas canvas'),
    (b) => b.h !== a.h,
  );
  check(a.painted > 0 && a.h !== b.h, 'waveform moves with telemetry');
  const grTop = await reading(
    () => pixel(page, '.gr-meter canvas', 10, 1),
    (p) => p[0] === 212 && p[1] === 178 && p[2] === 107,
  );
  check(grTop[0] === 212 && grTop[1] === 178 && grTop[2] === 107, `GR meter top in the soft colour (${grTop})`);
  const levels = await reading(
    () => canvasSignature(page, '.level-strip.output .level-meter canvas'),
    (l) => l.painted > 0,
  );
  check(levels.painted > 0, 'level bars drawn');
  // One animation frame's script time while meters run, over a 2 s sample.
  await page.evaluate(() => (window.__frameStats.perFrame = []));
  await sleep(2000);
  const frames = await page.evaluate(() => window.__frameStats.perFrame.map((f) => f.ms));
  frames.sort((x, y) => x - y);
  const mean = frames.reduce((s, x) => s + x, 0) / Math.max(1, frames.length);
  const p95 = frames[Math.floor(frames.length * 0.95)] ?? 0;
  console.log(
    `  frame script time with meters running: ${frames.length} frames in 2 s, mean ${mean.toFixed(3)} ms, p95 ${p95.toFixed(3)} ms, max ${(frames.at(-1) ?? 0).toFixed(3)} ms`,
  );
  check(frames.length > 0 && mean < 10, 'frame script time under 10 ms');
  await page.click('.monitor-button.bypass');
  const pill = await reading(
    () =>
      page
        .$eval('.monitor-pill > [aria-hidden="true"]', (e) => e.textContent.trim().replace(/\s+/g, ' '))
        .catch(() => 'none'),
    (t) => t === 'BYPASS Loudness matched \u22121.4 dB',
  );
  check(
    pill === 'BYPASS Loudness matched \u22121.4 dB' && (await page.$('.monitor-pill.bypass')) !== null,
    `bypass pill (${pill})`,
  );
  check(
    (await css(page, '.monitor-button.bypass', 'color')) === 'rgb(225, 184, 75)',
    'Bypass drawn in the caution colour',
  );
  await page.screenshot({ path: join(shots, 'clipping.png') });
  // Telemetry stops: meters fall, then the page rests: no frame is pending,
  // and telemetry replies keep coming without asking for one (three requests
  // for telemetry since the last frame request, each sent once the one before
  // was answered).
  await page.evaluate(() => window.__fakeDevice.setTelemetry('stopped'));
  const rest = await reading(
    () =>
      page.evaluate(() => {
        const stats = window.__frameStats;
        const polls = window.__fakeDevice.log
          .slice(stats.logAtRequest)
          .filter((e) => e.cmd === 'execute_device_command' && e.args.request.command.type === 'vantrel.get_telemetry');
        return { pending: stats.pending.size, polls: polls.length };
      }),
    (r) => r.pending === 0 && r.polls >= 3,
  );
  check(
    rest.pending === 0 && rest.polls >= 3,
    `no animation frames once telemetry stopped (${rest.pending} pending, ${rest.polls} telemetry requests since the last frame request)`,
  );
  const grIdle = await reading(
    () => text(page, '.gr-readout .readout-value'),
    (t) => t === '–',
  );
  check(grIdle === '–', `GR max reads – without a fresh snapshot (${grIdle})`);
  check(page.errors.length === 0, `no page errors (${page.errors})`);
  await page.close();
}

async function loudnessScale() {
  console.log('loudness scale');
  const page = await open({ telemetry: 'clipping', meterScale: 'lufs', loudnessReference: -14 });
  const integrated = await reading(
    () => text(page, '.level-strip.output .integrated-readout .readout-value').catch(() => 'none'),
    (t) => t === '-10.1',
  );
  await settled(page, '.level-strip, .level-strip *');
  const strips = await page.$$eval('.level-strip', (els) => els.map((e) => e.getBoundingClientRect().width));
  check(
    strips.every((w) => near(w, 132)),
    `strips 132 px wide in loudness scale (${strips})`,
  );
  check(integrated === '-10.1', `integrated readout (${integrated})`);
  check(near((await box(page, '.level-strip.output .integrated-readout')).h, 40), 'integrated readout 40 px');
  const momentaryText = await reading(
    () => text(page, '.level-strip.output .loudness-readout .readout-value'),
    (t) => /^-1[01]\.\d$/.test(t),
  );
  check(/^-1[01]\.\d$/.test(momentaryText), `momentary readout (${momentaryText})`);
  const bars = await box(page, '.level-strip.output .loudness-bars');
  const refY = Math.round(bars.h * (1 - 22 / 36));
  const line = await reading(
    () => pixel(page, '.level-strip.output .loudness-bars canvas', 2, refY),
    (l) => l[0] === 225 && l[1] === 184 && l[2] === 75,
  );
  check(line[0] === 225 && line[1] === 184 && line[2] === 75, `reference line in the soft indicator colour (${line})`);
  const momentary = await reading(
    () => pixel(page, '.level-strip.output .loudness-bars canvas', Math.round(bars.w * 0.25), Math.round(bars.h - 4)),
    (m) => m[0] === 72 && m[1] === 127 && m[2] === 115,
  );
  check(
    momentary[0] === 72 && momentary[1] === 127 && momentary[2] === 115,
    `momentary bar in the normal background colour (${momentary})`,
  );
  check((await text(page, '.reference-marker')) === '-14', 'reference marker shows its number');
  await page.screenshot({ path: join(shots, 'loudness.png') });
  check(page.errors.length === 0, `no page errors (${page.errors})`);
  await page.close();
}

async function knobDrag(page) {
  console.log('knob drag');
  await page.evaluate(() => {
    window.__fakeDevice.log.length = 0;
    window.__fakeDevice.setLatency(150);
  });
  const k = await box(page, '.level-strip.input .gain-knob');
  await page.mouse.move(k.x + k.w / 2, k.y + k.h / 2);
  await page.mouse.down();
  for (let i = 1; i <= 40; i++) await page.mouse.move(k.x + k.w / 2, k.y + k.h / 2 - i);
  await page.mouse.up();
  const id = await page.evaluate(() => window.__fakeDevice.paramId('Input Gain'));
  const gestureEnds = () =>
    commands(page).then((l) => l.filter((c) => c.type === 'core.param_edit.end' && c.param_id === id).length);
  await reading(gestureEnds, (n) => n > 0);
  await page.evaluate(() => window.__fakeDevice.setLatency(2));
  const edits = (await commands(page)).filter((c) => c.type.startsWith('core.param_edit') && c.param_id === id);
  const values = edits.filter((c) => c.type === 'core.param_edit.value');
  check(
    edits[0]?.type === 'core.param_edit.begin' && edits.at(-1)?.type === 'core.param_edit.end',
    'drag is one gesture',
  );
  const spanMs = await page.evaluate(() => {
    const l = window.__fakeDevice.log.filter((e) => e.cmd === 'execute_device_command');
    return l.length ? l[l.length - 1].at - l[0].at : 0;
  });
  console.log(`  40 pointer moves over ${Math.round(spanMs)} ms sent ${values.length} values`);
  check(values.length >= 1 && values.length < 40, `values coalesced (${values.length} for 40 moves)`);
  check(
    values.every((v, i) => i === 0 || v.value > values[i - 1].value),
    'values rise',
  );
  check(near(values.at(-1)?.value ?? 0, 2 / 3 + 40 / 200, 1e-9), `last value ${values.at(-1)?.value}`);
  const gain = await reading(
    () => text(page, '.level-strip.input .gain-value'),
    (t) => t === '+7.2dB',
  );
  check(gain === '+7.2dB', `gain readout after drag (${gain})`);
}

async function presetsOpen(page, locale) {
  await page.click('.main-header .preset-name');
  await opened(page, '.preset-browser');
  await settled(page, '.preset-browser *');
  const b = await box(page, '.preset-browser');
  check(near(b.w, 1151) && near(b.h, 658), `[${locale}] browser covers the page`);
  check(near((await box(page, '.preset-list')).w, 320), `[${locale}] list column 320 px`);
  check(
    (await css(page, '.save-current', 'position')) === 'static',
    `[${locale}] Save Current sits in the User heading`,
  );
  check((await text(page, '.browser-title')) === LOCALES[locale].presets, `[${locale}] browser title`);
  check((await text(page, '.preset-list .list-heading')) === LOCALES[locale].factory, `[${locale}] factory heading`);
  check((await text(page, '.description p')) === LOCALES[locale].initial, `[${locale}] preset description`);
  const tag = await page.$eval('.detail-head .tag', (e) => [e.textContent, getComputedStyle(e).borderTopColor]);
  check(tag[0] === 'GENERAL' && tag[1] === 'rgba(148, 163, 184, 0.36)', `[${locale}] tag style (${tag})`);
  if (locale === 'en') await page.screenshot({ path: join(shots, 'presets.png') });
  await keysTaken(page, '.preset-browser');
  await page.keyboard.press('Escape');
  check(await gone(page, '.preset-browser'), `[${locale}] Escape closes the browser`);
}

async function settingsOpen(page, locale) {
  await page.click('.settings-button');
  await opened(page, '.settings-panel');
  let bubbleLetGo = null;
  await settled(page, '.settings-panel *');
  const p = await box(page, '.settings-panel');
  check(p.w <= 680.5, `[${locale}] panel up to 680 px (${p.w})`);
  check((await text(page, '.settings-panel .dialog-title')) === LOCALES[locale].settings, `[${locale}] settings title`);
  check(near((await box(page, '.row-control')).w, 320), `[${locale}] control column 20 rem`);
  const rows = await page.$$eval('.settings-row', (els) => els.length);
  check(rows === 9, `[${locale}] nine settings rows`);
  const selected = await page.$eval('.segment.selected', (e) => getComputedStyle(e).color);
  check(selected === 'rgb(112, 255, 221)', `[${locale}] selected segment in the primary colour`);
  if (locale === 'en') {
    bubbleLetGo = await bubbleOpened(page, '.help-popover', () =>
      page.click('.settings-row:nth-child(1) .help-button'),
    );
    await settled(page, '.help-popover');
    const hp = await box(page, '.help-popover');
    check(hp.w <= 320, 'help popover up to 320 px');
    await page.screenshot({ path: join(shots, 'settings.png') });
    await page.click('.help-popover .link-button');
    const opens = await reading(
      () => commands(page, 'vantrel.open_help_document'),
      (l) => l.length > 0,
    );
    check(
      opens.some((c) => c.section === 'faq-phase-mode' && c.locale === 'en'),
      `guide link opens its section (${JSON.stringify(opens)})`,
    );
    check(await gone(page, '.help-popover'), 'the help bubble closes once its link is followed');
  }
  if (bubbleLetGo) await bubbleLetGo();
  else await keysTaken(page, '.settings-panel');
  await page.keyboard.press('Escape');
  check(await gone(page, '.settings-panel'), `[${locale}] Escape closes settings`);
}

// Every header control must be the element found at its own centre: at the
// smallest, the default and a large window size, and where the Loudness
// Match switch first stands inline, a click always reaches what it aims at.
const HEADER_SIZES = [
  [750, 500],
  [1151, 658],
  [1200, 658],
  [2760, 1260],
];
async function headerLayout(page, locale) {
  for (const [width, height] of HEADER_SIZES) {
    await page.setViewportSize({ width, height });
    await settled(page, '.main-header *');
    await checkHeaderAt(page, check, `[${locale}] ${width}x${height}`);
  }
  await page.setViewportSize({ width: 1151, height: 658 });
  await settled(page, '.main-layer *');
}

async function consentState(locale) {
  const page = await open({ consent: null, language: locale });
  check((await text(page, '.consent-dialog .dialog-title')) === LOCALES[locale].consent, `[${locale}] consent title`);
  check((await text(page, '.consent-dialog .button.primary')) === LOCALES[locale].allow, `[${locale}] consent allow`);
  check(await page.$eval('.main-layer', (e) => e.inert === true), `[${locale}] page behind the overlay is inert`);
  if (locale === 'en') {
    await page.screenshot({ path: join(shots, 'consent.png') });
    const g = await box(page, '.resize-grip');
    await page.mouse.move(g.x + 10, g.y + 10);
    await page.mouse.down();
    await page.mouse.move(g.x + 30, g.y + 20);
    await page.mouse.up();
    // A grip that reacted would have asked for a resize by the time the page is still again.
    await settled(page, '.consent-dialog, .resize-grip');
    check(
      (await page.evaluate(() => window.__fakeDevice.log.filter((e) => e.cmd.includes('gui_resize')).length)) === 0,
      'the resize grip does not react under the consent overlay',
    );
  }
  await page.click('.consent-dialog .button.primary');
  check(await gone(page, '.consent-dialog'), `[${locale}] overlay closes after a choice`);
  const stored = await reading(
    () => commands(page, 'vantrel.set_diagnostic_settings'),
    (l) => l.length > 0,
  );
  check(stored[0]?.crash_reporting_consent === true, `[${locale}] Allow stores true (${JSON.stringify(stored)})`);
  await page.close();
}

async function handleDrag(page) {
  console.log('Ceiling handle drag');
  const display = await box(page, '.waveform-display');
  const pill = await box(page, '.clip-handle.ceiling');
  const dy = Math.round((display.h * 2) / 33);
  await page.mouse.move(pill.x + 12, pill.y + pill.h / 2);
  await page.mouse.down();
  for (let i = 1; i <= 4; i++) await page.mouse.move(pill.x + 12, pill.y + pill.h / 2 + (dy * i) / 4);
  await page.mouse.up();
  const expected = (-dy / display.h) * 33;
  const moved = (v) => near(v[0], expected, 0.01) && near(v[1], -3 + expected, 0.01);
  const values = await reading(
    () =>
      page.evaluate(() => {
        const p = (n) => window.__fakeDevice.params.find((x) => x.display_name === n).value;
        return [p('Ceiling'), p('Clean Below')].map((v) => -24 + 24 * v);
      }),
    moved,
  );
  check(moved(values), `linked drag moves both by the same amount (${values.map((v) => v.toFixed(2))})`);
  const shown = await reading(
    () => text(page, '.clip-handle.ceiling .handle-value'),
    (t) => t === `${expected.toFixed(1)}dB`,
  );
  check(shown === `${expected.toFixed(1)}dB`, `Ceiling pill shows its new value (${shown})`);
}

async function hostIntegration(page) {
  console.log('resize grip and key routing');
  await page.evaluate(() => (window.__fakeDevice.log.length = 0));
  const g = await box(page, '.resize-grip');
  await page.mouse.move(g.x + 10, g.y + 10);
  await page.mouse.down();
  for (let i = 1; i <= 5; i++) await page.mouse.move(g.x + 10 + 4 * i, g.y + 10 + 2 * i);
  await page.mouse.up();
  const log = await reading(
    () => page.evaluate(() => window.__fakeDevice.log.map((e) => [e.cmd, e.args])),
    (l) => {
      const endAt = l.findIndex(([c]) => c === 'end_gui_resize_drag');
      return endAt >= 0 && l.slice(endAt).some(([c]) => c === 'focus_host_window');
    },
  );
  const resize = log.filter(([c]) => c.includes('gui_resize'));
  check(
    resize[0]?.[0] === 'begin_gui_resize_drag' &&
      JSON.stringify(resize[0][1]) === JSON.stringify({ request: { dragId: 1, width: 1151, height: 658 } }),
    `resize begins with the window size (${JSON.stringify(resize[0])})`,
  );
  check(
    resize.at(-1)?.[0] === 'end_gui_resize_drag' && resize.at(-1)[1].request.dragId === 1,
    `resize ends with its drag id (${resize.map(([c, a]) => `${c} ${a?.request?.dragId}`)})`,
  );
  const last = resize.filter(([c]) => c === 'request_gui_resize').at(-1);
  check(
    last && last[1].request.width === 1171 && last[1].request.height === 668,
    `last resize request carries the final size (${JSON.stringify(last)})`,
  );
  const endAt = log.findIndex(([c]) => c === 'end_gui_resize_drag');
  check(
    endAt >= 0 && log.slice(endAt).some(([c]) => c === 'focus_host_window'),
    'focus goes back to the host after the drag',
  );
  await page.evaluate(() => (window.__fakeDevice.log.length = 0));
  await page.focus('.monitor-button.bypass');
  await page.keyboard.press('Space');
  const afterSpace = await reading(
    () =>
      page.evaluate(() =>
        window.__fakeDevice.log
          .map((e) => (e.cmd === 'execute_device_command' ? e.args.request.command.type : e.cmd))
          .filter((c) => c !== 'vantrel.get_telemetry'),
      ),
    (l) => l.includes('focus_host_window'),
  );
  check(
    afterSpace.includes('focus_host_window') && !afterSpace.includes('vantrel.set_monitor_mode'),
    `Space on a button hands focus to the host without pressing it (${afterSpace})`,
  );
}

async function aboutDialog(page) {
  console.log('about');
  await page.click('.product-name');
  await opened(page, '.about-dialog');
  check((await text(page, '.about-product')) === 'Vantrel Pro', 'About shows the product');
  check(await page.$eval('.maker-logo', (i) => i.complete && i.naturalWidth > 0), 'maker logo loads from the archive');
  await page.click('.about-body .link-button');
  await page.waitForFunction(() =>
    document.querySelector('.licenses-text')?.value.includes('Permission is hereby granted'),
  );
  check(true, 'licence module loads');
  await keysTaken(page, '.about-dialog');
  await page.keyboard.press('Escape');
  check(
    await eventually(page, () => document.querySelector('.about-body') !== null),
    'Escape goes back from the licences',
  );
  await keysTaken(page, '.about-dialog');
  await page.keyboard.press('Escape');
  check(await gone(page, '.about-dialog'), 'Escape closes About');
  await page.click('.guide-button');
  const opens = await reading(
    () => commands(page, 'vantrel.open_help_document'),
    (l) => l.length > 0,
  );
  check(
    opens.some((c) => c.section === undefined),
    `User guide opens the help document (${JSON.stringify(opens)})`,
  );
}

try {
  const page = await defaultState();
  await knobDrag(page);
  await hostIntegration(page);
  await handleDrag(page);
  await aboutDialog(page);
  await page.close();
  await clippingState();
  await loudnessScale();
  for (const locale of Object.keys(LOCALES)) {
    console.log(`locale ${locale}`);
    const p = await open({ language: locale });
    check((await page_lang(p)) === locale, `[${locale}] html lang`);
    check((await text(p, '.guide-button')) === LOCALES[locale].guide, `[${locale}] guide button`);
    await headerLayout(p, locale);
    await presetsOpen(p, locale);
    await settingsOpen(p, locale);
    check(p.errors.length === 0, `[${locale}] no page errors (${p.errors})`);
    await p.close();
    await consentState(locale);
  }
  console.log('by keys alone');
  for (const size of SIZES) await keyboardWalk({ open, check }, size);
  console.log('in an ordinary browser');
  await browserRoad({ open, check });
  // The locales in pages of their own at once: each page waits for its own conditions.
  console.log(`axe-core in ${Object.keys(LOCALES).join(', ')}`);
  const axeRuns = await Promise.all(Object.keys(LOCALES).map((locale) => axeEveryState({ open, check }, locale)));
  console.log(`  axe-core checked ${axeRuns.reduce((a, b) => a + b, 0)} states`);
} finally {
  await context.close();
  server.close();
  rmSync(userDataDir, { recursive: true, force: true });
}

async function page_lang(p) {
  return p.$eval('html', (e) => e.lang);
}

console.log(`browser tests: ${checks - failures.length}/${checks} checks passed; screenshots in ${shots}`);
if (failures.length) process.exit(1);
