// End to end: `clap_host edit` runs the shipped plug-in with its GUI bridge on
// and audio playing; headless Chromium opens the address it prints and drives
// the real page; the host reports what the plug-in's parameters did. Its
// parts each start a host and a browser of their own, so they run side by side.
//
// usage: node edit_browser.mjs <clap_host> <plugin.clap> <web-interface.zip> [page|usability|keyboard|locale-<code>]
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { canvasSignature, checks, chromium, chromiumArgs, escapeFrom, mainScreen, opened, pageDir, reading, settled, sleep, startHost, testArguments } from './editHost.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const { checkHeaderAt } = await import(pathToFileURL(join(pageDir, 'browser-tests', 'headerLayout.mjs')).href);
const { LOCALES, checkEditorUsability, checkLocales } = await import(pathToFileURL(join(here, 'editorUsability.mjs')).href);
const { checkKeyboardAccess } = await import(pathToFileURL(join(here, 'keyboardAccess.mjs')).href);

const { host, plugin, archive, chromiumPath } = testArguments(import.meta.url);
// The part to run (all when none is named).
const PARTS = ['page', 'usability', 'keyboard', ...LOCALES.map((locale) => `locale-${locale}`)];
const only = process.argv[5];
if (only !== undefined && !PARTS.includes(only)) {
  console.error(`unknown part ${only} (one of ${PARTS.join(', ')})`);
  process.exit(2);
}
const runs = (part) => only === undefined || only === part;
const { check, fail, finish } = checks(only === undefined ? 'edit-mode browser test' : `edit-mode browser test (${only})`);
const near = (a, b, tol) => Math.abs(a - b) <= tol;

// ---- the host -----------------------------------------------------------------
// Parameter values (normalised, as the plug-in reports them) as the host last
// saw them, by name, and every report in order.
const params = new Map();
const reports = [];
// The plug-in's gesture counts (all parameters), as the host last reported them.
let gestureCounts = { begun: 0, ended: 0 };
const hostRun = startHost(host, ['edit', plugin, '--page', archive, '--report'], (line) => {
  try {
    const record = JSON.parse(line);
    if (record.param) {
      params.set(record.param.name, record.param.value);
      reports.push(record.param);
    }
    if (record.gestures) gestureCounts = record.gestures;
  } catch {
    console.log(`  host: ${line}`);
  }
});
const param = (name) => params.get(name);
// The page's own mappings: gains -24..+12 dB, ceiling and clean below -24..0 dB.
const gainDb = (v) => -24 + 36 * v;
const boundDb = (v) => -24 + 24 * v;
// Whether `predicate` comes to hold within the bound.
const waitFor = (predicate) => reading(predicate, Boolean);

// Chromium starts while the host does.
const launching = chromium.launchPersistentContext(join(hostRun.home, 'chromium'), {
  executablePath: chromiumPath,
  headless: true,
  viewport: { width: 1151, height: 658 },
  args: ['--headless', ...chromiumArgs],
});
launching.catch(() => {});
let context;
try {
  const { line: address } = await hostRun.address();
  console.log(`address ${address.replace(/token=[0-9a-f-]+/, 'token=<redacted>')}`);
  const match = /^http:\/\/127\.0\.0\.1:(\d+)\/#bridge=(\d+)&token=([0-9a-f-]{36})$/.exec(address);
  check(match !== null, 'one loopback address with the bridge and token in the fragment');

  // The address comes from the bridge's connection file.
  const folder = join(hostRun.runtime, 'orlenby_gui_bridge');
  const records = existsSync(folder) ? readdirSync(folder).filter((n) => n.endsWith('.json')) : [];
  const record = records.length === 1 ? JSON.parse(readFileSync(join(folder, records[0]), 'utf8')) : {};
  check(record.url === `ws://127.0.0.1:${match?.[2]}/?token=${match?.[3]}`, `connection file names the same bridge (${records.length} file)`);
  check(!hostRun.stderr().includes(match?.[3]), 'the token appears in no log line');
  check(await waitFor(() => params.has('Input Gain') && params.has('Ceiling')), `host reports the parameters (${[...params.keys()].join(', ')})`);

  // ---- the page -----------------------------------------------------------------
  context = await launching;
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(address);
  await mainScreen(page);
  check((await page.$('.startup-error')) === null, 'the page starts without a start-up error');
  const text = (sel) => page.$eval(sel, (e) => e.textContent.trim());
  const db = (readout) => Number.parseFloat(readout.replace('−', '-'));

  if (runs('page')) {
    const gainBefore = param('Input Gain');
    const reportsBefore = reports.length;
    const shownGain = await text('.level-strip.input .gain-value');
    check(near(db(shownGain), gainDb(gainBefore), 0.05), `input gain shown as the host has it (${shownGain} vs ${gainDb(gainBefore)} dB)`);
    const shownCeiling = await text('.clip-handle.ceiling .handle-value');
    check(near(db(shownCeiling), boundDb(param('Ceiling')), 0.05), `ceiling shown as the host has it (${shownCeiling} vs ${boundDb(param('Ceiling'))} dB)`);

    // A knob drag is one gesture that moves the plug-in's parameter.
    const k = await page.$eval('.level-strip.input .gain-knob', (e) => {
      const r = e.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    });
    await page.mouse.move(k.x, k.y);
    await page.mouse.down();
    for (let i = 1; i <= 40; i++) await page.mouse.move(k.x, k.y - i);
    await page.mouse.up();
    // 40 px up is +0.2 of the range: +7.2 dB.
    check(await waitFor(() => near(param('Input Gain'), gainBefore + 0.2, 1e-6)), `knob drag raises the plug-in's input gain by 40 px (${gainBefore} -> ${param('Input Gain')})`);
    const during = reports.slice(reportsBefore).filter((r) => r.name === 'Input Gain').map((r) => r.value);
    check(during.every((v, i) => v > (i === 0 ? gainBefore : during[i - 1])), `the plug-in follows the gesture upwards (${during.map((v) => v.toFixed(3)).join(' ')})`);
    const shownAfter = await text('.level-strip.input .gain-value');
    check(near(db(shownAfter), gainDb(param('Input Gain')), 0.05), `page and host agree after the drag (${shownAfter} vs ${gainDb(param('Input Gain'))} dB)`);

    // Telemetry: the meters follow the audio the host plays.
    const signature = (sel) => canvasSignature(page, sel);
    const level = (t) => (/^[+\-−]?\d+(\.\d+)?$/.test(t) ? Number.parseFloat(t.replace('−', '-')) : NaN);
    const peaks = await page.$$eval('.level-strip.input .peak-readout .readout-value', (els) => els.map((e) => e.textContent.trim()));
    check(peaks.length === 2 && peaks.every((t) => level(t) > -20), `input peak readouts show the signal (${peaks.join(', ')})`);
    const grMax = await text('.gr-readout .readout-value');
    check(level(grMax) > 0, `gain reduction shows clipping (${grMax} dB)`);
    const a = await signature('.waveform-canvas canvas');
    let moved = false;
    for (const until = Date.now() + 10000; !moved && Date.now() < until; ) {
      await sleep(100);
      moved = (await signature('.waveform-canvas canvas')).h !== a.h;
    }
    check(a.painted > 0 && moved, 'waveform moves while audio plays');
    check((await signature('.level-strip.output .level-meter canvas')).painted > 0, 'output level bars drawn');

    // A preset applies to the plug-in.
    await page.click('.main-header .preset-name');
    await opened(page, '.preset-browser');
    await page.dblclick('.preset-item:has-text("Acoustic Drum Bus")');
    check(
      await waitFor(() => near(boundDb(param('Ceiling')), -12, 1e-6) && near(boundDb(param('Clean Below')), -14, 1e-6) && near(param('Dry/Wet'), 0.5, 1e-6)),
      `preset sets ceiling -12 dB, clean below -14 dB, dry/wet 50 % (${param('Ceiling')}, ${param('Clean Below')}, ${param('Dry/Wet')})`,
    );
    await escapeFrom(page, '.preset-browser');
    check((await text('.preset-name')) === 'Acoustic Drum Bus', 'preset bar shows the applied preset');
    check((await text('.clip-handle.ceiling .handle-value')) === '-12.0dB', 'ceiling pill shows the preset value');
  }

  // Keys, focus and awkward names; then help bubbles, zone labels and long names in each locale.
  const session = { page, check, param, reports: () => reports, gestures: () => gestureCounts, waitFor };
  if (runs('usability')) await checkEditorUsability(session);
  const locales = LOCALES.filter((locale) => runs(`locale-${locale}`));
  if (locales.length > 0) await checkLocales(session, locales);

  if (runs('keyboard')) {
    // Value fields, Space, typed commas and halves by keys in a browser.
    await checkKeyboardAccess({ page, check, param, waitFor });
  }

  if (runs('page')) {
    // At the smallest window the header's controls still do not cover each other.
    await page.setViewportSize({ width: 750, height: 500 });
    await settled(page, '.main-header *');
    await checkHeaderAt(page, check, 'header at 750x500');
    await page.setViewportSize({ width: 1151, height: 658 });

    // Only one browser at a time: a second page hears why.
    const second = await context.newPage();
    await second.goto(address);
    const refused = await second.evaluate(() =>
      window.invoke('core.param.list').then(
        () => 'answered',
        (e) => String(e && e.message),
      ),
    );
    check(refused === 'GUI bridge connection closed (4001 Another browser is already connected to this plugin GUI)', `a second browser is refused (${refused})`);
    await second.close();
  }
  check(pageErrors.length === 0, `no page errors (${pageErrors.join('; ')})`);

  await context.close();
  context = undefined;

  // ---- shutdown -------------------------------------------------------------------
  const end = await hostRun.terminate();
  check(end !== null && end.code === 0, `host ends cleanly on SIGTERM (${JSON.stringify(end)})`);
  check(records.length === 1 && !existsSync(join(folder, records[0])), 'connection file removed on exit');
  const sanitizer = /runtime error:|ERROR: \w*Sanitizer/.exec(hostRun.stderr());
  check(sanitizer === null, `no sanitizer report from the host${sanitizer ? `: ${sanitizer[0]}` : ''}`);
} catch (e) {
  fail(e);
} finally {
  context ??= await launching.catch(() => undefined);
  await context?.close().catch(() => {});
  hostRun.cleanUp();
}
finish(hostRun.stderr());
