// End to end, the page on the displays and settings of its users, through
// `clap_host edit`: Windows high contrast (forced colours, dark and light),
// browser zoom to 200 % at both window sizes, user text spacing, an error
// notice at the smallest window, and a slider drag that the handle follows.
//
// usage: node edit_browser_display.mjs <clap_host> <plugin.clap> <web-interface.zip>
import { mkdirSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { checks, chromium, chromiumArgs, escapeFrom, mainScreen, opened, reading, settled, startHost, testArguments } from './editHost.mjs';

const { host, plugin, archive, chromiumPath } = testArguments(import.meta.url);
const { check, fail, finish } = checks('edit-mode display test');

// Parameter values (normalised) as the host last reported them, by name.
const params = new Map();
const hostRun = startHost(host, ['edit', plugin, '--page', archive, '--report'], (line) => {
  try {
    const record = JSON.parse(line);
    if (record.param) params.set(record.param.name, record.param.value);
  } catch {
    console.log(`  host: ${line}`);
  }
});
// Where the plug-in keeps the user presets: `clap_host edit` gives it a data
// folder of its own in the temporary folder (the private home here).
const userPresetFile = () => {
  const data = readdirSync(hostRun.home).find((n) => n.startsWith('clap_host-edit-'));
  return join(hostRun.home, data ?? 'missing', 'Orlenby', 'Vantrel Pro', 'user_presets.json');
};

const launching = chromium.launch({
  executablePath: chromiumPath,
  headless: true,
  args: chromiumArgs,
});
launching.catch(() => {});

// WCAG 1.4.12's text spacing, as a user's style sheet sets it.
const TEXT_SPACING =
  '* { line-height: 1.5 !important; letter-spacing: 0.12em !important; word-spacing: 0.16em !important; }' +
  ' p { margin-bottom: 2em !important; }';

// The controls of what `scope` holds that a person can see: every button,
// field, slider, switch, option and tab stop with a box, not inert, hidden
// or under an element marked hidden.
const CONTROLS = 'button, select, input, textarea, [role="slider"], [role="switch"], [role="radio"], [tabindex="0"]';
function controlsIn(scope, selector) {
  return [...document.querySelectorAll(scope)].flatMap((root) =>
    [...root.querySelectorAll(selector)].filter((e) => {
      const r = e.getBoundingClientRect();
      const style = getComputedStyle(e);
      return (
        r.width > 0 && r.height > 0 && style.visibility === 'visible' && !e.closest('[inert], [aria-hidden="true"]')
      );
    }),
  );
}
const describe = (e) =>
  `${e.getAttribute('aria-label') || e.textContent.trim().slice(0, 24) || e.className || e.tagName}`.replace(
    /\s+/g,
    ' ',
  );

// Whether each control of `scope` can be scrolled into view and receives the
// pointer there: the element at its centre is itself (or inside it).
function reachIn({ scope, selector, describeSource }) {
  const name = new Function(`return ${describeSource}`)();
  const found = [];
  for (const e of controlsInPage(scope, selector)) {
    e.scrollIntoView({ block: 'center', inline: 'center' });
    const r = e.getBoundingClientRect();
    const x = r.x + r.width / 2;
    const y = r.y + r.height / 2;
    const inView = x >= 0 && y >= 0 && x < innerWidth && y < innerHeight;
    const hit = inView ? document.elementFromPoint(x, y) : null;
    found.push({
      name: name(e),
      own: hit !== null && e.contains(hit),
      hit: hit ? hit.getAttribute('class') || hit.tagName : 'nothing',
    });
  }
  window.scrollTo(0, 0);
  return found;
}
async function reach(page, scope) {
  await page.evaluate(`window.controlsInPage = ${controlsIn.toString()}`);
  return page.evaluate(reachIn, {
    scope,
    selector: CONTROLS,
    describeSource: describe.toString(),
  });
}
// Checks that every control of `scope` is reachable; returns how many there are.
async function checkReach(page, scope, label) {
  const found = await reach(page, scope);
  const lost = found.filter((f) => !f.own);
  check(
    found.length > 0 && lost.length === 0,
    `${label}: all ${found.length} controls reachable${lost.length ? ` (not: ${lost.map((f) => `${f.name} under ${f.hit}`).join(', ')})` : ''}`,
  );
  return found.length;
}

// ---- pixels ---------------------------------------------------------------------
// Screenshots are read in a page of their own (no host, no forced colours).
let decoder;
const PIXELS = async ({ pngs, job }) => {
  const images = [];
  for (const b64 of pngs) {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const g = canvas.getContext('2d');
    g.drawImage(bitmap, 0, 0);
    images.push({
      w: bitmap.width,
      h: bitmap.height,
      d: g.getImageData(0, 0, bitmap.width, bitmap.height).data,
    });
  }
  const distance = (a, i, b, j) =>
    Math.abs(a[i] - b[j]) + Math.abs(a[i + 1] - b[j + 1]) + Math.abs(a[i + 2] - b[j + 2]);
  const FAR = 48;
  if (job.kind === 'differ') {
    const [a, b] = images;
    let n = 0;
    for (let i = 0; i < a.d.length; i += 4) if (distance(a.d, i, b.d, i) > FAR) n++;
    return [n];
  }
  // For each box, the pixels inside that differ from the commonest colour of
  // the ring two pixels outside it.
  const { w, h, d } = images[0];
  return job.boxes.map(({ x, y, width, height }) => {
    const x0 = Math.max(0, Math.round(x)),
      y0 = Math.max(0, Math.round(y));
    const x1 = Math.min(w, Math.round(x + width)),
      y1 = Math.min(h, Math.round(y + height));
    const counts = new Map();
    const ring = (px, py) => {
      if (px < 0 || py < 0 || px >= w || py >= h) return;
      const i = (py * w + px) * 4;
      const key = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
      counts.set(key, (counts.get(key) ?? 0) + 1);
    };
    for (let px = x0 - 2; px <= x1 + 1; px++) (ring(px, y0 - 2), ring(px, y1 + 1));
    for (let py = y0 - 2; py <= y1 + 1; py++) (ring(x0 - 2, py), ring(x1 + 1, py));
    const key = [...counts.entries()].sort((p, q) => q[1] - p[1])[0]?.[0] ?? 0;
    const around = [key >> 16, (key >> 8) & 255, key & 255];
    let n = 0;
    for (let py = y0; py < y1; py++)
      for (let px = x0; px < x1; px++) if (distance(d, (py * w + px) * 4, around, 0) > FAR) n++;
    return n;
  });
};
const pixels = (pngs, job) =>
  decoder.evaluate(PIXELS, {
    pngs: pngs.map((p) => p.toString('base64')),
    job,
  });

// No pointer over, no focus on anything: hover and focus rings are not states here.
async function still(page) {
  await page.mouse.move(1, 1);
  await page.evaluate(() => document.activeElement?.blur?.());
  await settled(page, `${CONTROLS}, .slider-handle, .switch`);
}

// Every control of `scope` is drawn: some of its pixels differ from what is around it.
async function checkDrawn(page, scope, label) {
  await still(page);
  await page.evaluate(`window.controlsInPage = ${controlsIn.toString()}`);
  const controls = await page.evaluate(
    ({ scope, selector, describeSource }) => {
      const name = new Function(`return ${describeSource}`)();
      return window.controlsInPage(scope, selector).flatMap((e) => {
        const r = e.getBoundingClientRect();
        const inView = r.x >= 0 && r.y >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
        return inView
          ? [
              {
                name: name(e),
                box: { x: r.x, y: r.y, width: r.width, height: r.height },
              },
            ]
          : [];
      });
    },
    { scope, selector: CONTROLS, describeSource: describe.toString() },
  );
  const counts = await pixels([await page.screenshot()], {
    kind: 'boxes',
    boxes: controls.map((c) => c.box),
  });
  const blank = controls.filter((c, i) => counts[i] < 8);
  check(
    controls.length > 0 && blank.length === 0,
    `${label}: all ${controls.length} controls drawn${blank.length ? ` (not: ${blank.map((c) => c.name).join(', ')})` : ''}`,
  );
}

// A state shows in pixels: `sel`'s box before and after `change()` (which
// waits for the new state) differs in more than a few pixels.
async function checkStateShows(page, sel, change, label) {
  await still(page);
  const box = await page.$eval(sel, (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });
  const before = await page.screenshot({ clip: box });
  await change();
  await still(page);
  const after = await page.screenshot({ clip: box });
  const [n] = await pixels([before, after], { kind: 'differ' });
  check(n >= 8, `${label} (${n} pixels differ)`);
}
// A click on `clickSel` that waits until `stateSel` reads `attr` as `to`.
const clickUntil = (page, clickSel, stateSel, attr, to) => async () => {
  await page.click(clickSel);
  await page.waitForFunction(([s, a, v]) => document.querySelector(s)?.getAttribute(a) === v, [stateSel, attr, to]);
};
const toggleState = async (page, sel, attr, label, target = sel) => {
  const was = await page.$eval(sel, (e, a) => e.getAttribute(a), attr);
  const other = was === 'true' ? 'false' : 'true';
  await checkStateShows(
    page,
    target,
    clickUntil(page, sel, sel, attr, other),
    `${label}: ${attr} ${was} and ${other} look different`,
  );
  await clickUntil(page, sel, sel, attr, was)();
};

// The editor's first and smallest window sizes.
const SIZES = [
  [1151, 658],
  [750, 500],
];

// ---- pages ----------------------------------------------------------------------
let address;
let context;
async function openPage() {
  context = await (await launching).newContext({ viewport: { width: 1151, height: 658 } });
  // A control out of reach fails its check, not the whole run.
  context.setDefaultTimeout(10000);
  const page = await context.newPage();
  page.on('pageerror', (e) => check(false, `no page error (${e})`));
  await page.goto(address);
  await mainScreen(page);
  await page.evaluate(() => document.fonts.ready);
  await settled(page, '.main-layer *');
  return page;
}

// The page's language, through its Settings.
async function setLanguage(page, language) {
  await page.click('.settings-button');
  await opened(page, '.settings-panel');
  await page.selectOption('.settings-panel select:has(option[value="zh-Hans"])', language);
  await escapeFrom(page, '.settings-panel');
  await page.waitForFunction((l) => document.documentElement.lang === l, language);
  await settled(page, '.main-layer *');
}

// ---- forced colours ---------------------------------------------------------------
// A pressed button's text reads against its background: the contrast of the
// two colours as the forced palette gives them.
async function checkPressedText(page, sel, label) {
  await clickUntil(page, sel, sel, 'aria-pressed', 'true')();
  await still(page);
  const ratio = await page.$eval(sel, (e) => {
    const luminance = (colour) => {
      const [r, g, b] = colour.match(/[\d.]+/g).slice(0, 3).map((v) => Number(v) / 255);
      const linear = (v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
      return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
    };
    const style = getComputedStyle(e);
    const [light, dark] = [luminance(style.color), luminance(style.backgroundColor)].sort((a, b) => b - a);
    return (light + 0.05) / (dark + 0.05);
  });
  check(ratio >= 4.5, `${label}: pressed, its text reads on its background (contrast ${ratio.toFixed(2)})`);
  await clickUntil(page, sel, sel, 'aria-pressed', 'false')();
}
async function forcedColors(page, scheme) {
  await page.emulateMedia({ forcedColors: 'active', colorScheme: scheme });
  const label = `forced colours, ${scheme}`;
  await checkDrawn(page, '.main-layer', `${label}, main view`);
  await toggleState(page, '.inflate-card .toggle', 'aria-checked', `${label}: Inflate`);
  await toggleState(
    page,
    '.inflate-card .toggle',
    'aria-checked',
    `${label}: the Inflate slider with Inflate`,
    '.inflate-card .slider',
  );
  await toggleState(page, '.soft-clip-toggle', 'aria-checked', `${label}: Soft Clip`);
  await toggleState(page, '.monitor-button.delta', 'aria-pressed', `${label}: Delta`);
  await toggleState(page, '.monitor-button.bypass', 'aria-pressed', `${label}: Bypass`);
  await checkPressedText(page, '.monitor-button.delta', `${label}: Delta`);
  await checkPressedText(page, '.monitor-button.bypass', `${label}: Bypass`);
  await toggleState(page, '.clip-link-button', 'aria-pressed', `${label}: Link`);
  // The Loudness Match switch, in the bubble that Bypass shows while it has focus.
  await page.focus('.monitor-button.bypass');
  await page.waitForSelector('.monitor-bubble .loudness-match');
  await checkDrawn(page, '.monitor-bubble', `${label}, Loudness Match bubble`);
  await page.focus('.monitor-button.bypass');
  const lm = '.monitor-bubble .loudness-match';
  const was = await page.$eval(lm, (e) => e.getAttribute('aria-checked'));
  const other = was === 'true' ? 'false' : 'true';
  const switchBox = await page.$eval('.monitor-bubble .switch', (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.x - 2, y: r.y - 2, width: r.width + 4, height: r.height + 4 };
  });
  const before = await page.screenshot({ clip: switchBox });
  await clickUntil(page, lm, lm, 'aria-checked', other)();
  await page.mouse.move(1, 1);
  await settled(page, '.monitor-bubble .switch');
  const after = await page.screenshot({ clip: switchBox });
  const [n] = await pixels([before, after], { kind: 'differ' });
  check(n >= 8, `${label}: Loudness Match switch ${was} and ${other} look different (${n} pixels differ)`);
  await clickUntil(page, lm, lm, 'aria-checked', was)();
  await still(page);
  await page.waitForSelector('.monitor-bubble', { state: 'detached' });

  // Settings: every chosen option looks unlike itself unchosen.
  await page.click('.settings-button');
  await opened(page, '.settings-panel');
  await checkDrawn(page, '.settings-panel', `${label}, Settings`);
  const groups = await page.$$eval('.settings-panel [role="radiogroup"]', (l) =>
    l.map((g) => g.getAttribute('aria-label')),
  );
  for (const [g, name] of groups.entries()) {
    const group = `.settings-panel .settings-row:has([role="radiogroup"][aria-label="${name}"]) [role="radiogroup"]`;
    const chosen = await page.$eval(group, (e) =>
      [...e.querySelectorAll('[role="radio"]')].findIndex((r) => r.getAttribute('aria-checked') === 'true'),
    );
    const other = chosen === 0 ? 2 : 1;
    const option = (i) => `${group} [role="radio"]:nth-child(${i})`;
    await checkStateShows(
      page,
      option(chosen + 1),
      clickUntil(page, option(other), option(chosen + 1), 'aria-checked', 'false'),
      `${label}: Settings ${g + 1} (${name}): the chosen option looks unlike itself unchosen`,
    );
    await clickUntil(page, option(chosen + 1), option(chosen + 1), 'aria-checked', 'true')();
  }
  await escapeFrom(page, '.settings-panel');

  // The preset browser: the selection and the active preset's dot.
  await page.click('.main-header .preset-name');
  await opened(page, '.preset-browser');
  await checkDrawn(page, '.preset-browser', `${label}, preset browser`);
  const item = (n) => `.preset-item:has(.item-name:text-is("${n}"))`;
  const active = await page.$eval('.preset-item:has(.active-dot.on) .item-name', (e) => e.textContent.trim());
  const names = await page.$$eval('.preset-item .item-name', (l) => l.map((e) => e.textContent.trim()));
  const [first, second] = names.filter((n) => n !== active);
  await page.click(item(first));
  await page.waitForSelector(`${item(first)}.selected`);
  await checkStateShows(
    page,
    item(first),
    async () => {
      await page.click(item(second));
      await page.waitForSelector(`${item(second)}.selected`);
    },
    `${label}: a selected preset looks unlike itself unselected`,
  );
  await checkStateShows(
    page,
    `${item(active)} .active-dot`,
    async () => {
      await page.dblclick(item(second));
      await page.waitForSelector(`${item(second)} .active-dot.on`);
    },
    `${label}: the active preset's dot shows`,
  );
  await page.dblclick(item(active));
  await page.waitForSelector(`${item(active)} .active-dot.on`);
  await escapeFrom(page, '.preset-browser');
}

// ---- zoom -------------------------------------------------------------------------
async function zoomed(page, width, height, zoom) {
  const label = `${width}x${height} at ${zoom * 100} %`;
  // Browser zoom is a smaller CSS viewport at a larger pixel ratio.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setDeviceMetricsOverride', {
    width: Math.floor(width / zoom),
    height: Math.floor(height / zoom),
    deviceScaleFactor: zoom,
    mobile: false,
  });
  await page.waitForFunction((z) => devicePixelRatio === z, zoom);
  await settled(page, '.main-layer *');
  try {
    await zoomedParts(page, label);
  } finally {
    await cdp.send('Emulation.clearDeviceMetricsOverride');
    await cdp.detach();
    await page.setViewportSize({ width, height });
    await page.waitForFunction(() => devicePixelRatio === 1);
  }
}
async function zoomedParts(page, label) {
  await checkReach(page, '.main-layer', `${label}, main view`);
  // The meter menus, the LUFS view through one of them, and back.
  for (const side of ['input', 'output']) {
    await page.$eval(`.level-strip.${side} .meter-menu-button`, (e) => e.scrollIntoView({ block: 'center' }));
    await page.click(`.level-strip.${side} .meter-menu-button`);
    await opened(page, '.menu');
    await checkReach(page, '.menu', `${label}, ${side} meter menu`);
    await escapeFrom(page, '.menu');
  }
  await page.click('.level-strip.input .meter-menu-button');
  await opened(page, '.menu');
  await page.click('.menu [role="menuitemradio"]:nth-of-type(2)');
  await page.waitForSelector('.loudness-meter');
  await settled(page, '.main-layer *');
  await checkReach(page, '.main-layer', `${label}, LUFS view`);
  await page.click('.level-strip.input .meter-menu-button');
  await opened(page, '.menu');
  await page.click('.menu [role="menuitemradio"]:nth-of-type(1)');
  await page.waitForSelector('.loudness-meter', { state: 'detached' });
  // About and the licences.
  await page.click('.product-name');
  await opened(page, '.about-dialog');
  await checkReach(page, '.about-dialog', `${label}, About`);
  await page.click('.about-dialog .link-button');
  await page.waitForSelector('.about-dialog.licenses');
  await checkReach(page, '.about-dialog', `${label}, licences`);
  await page.click('.about-dialog .dialog-buttons .button');
  await escapeFrom(page, '.about-dialog.about');
  // Settings and the preset browser.
  await page.click('.settings-button');
  await opened(page, '.settings-panel');
  await checkReach(page, '.settings-panel', `${label}, Settings`);
  await escapeFrom(page, '.settings-panel');
  await page.click('.main-header .preset-name');
  await opened(page, '.preset-browser');
  await checkReach(page, '.preset-browser', `${label}, preset browser`);
  await escapeFrom(page, '.preset-browser');
}

// ---- the rest -----------------------------------------------------------------------
// The Mix handle follows a 200 px drag to the pixel, and so does the plug-in.
async function mixDrag(page) {
  const handle = () =>
    page.$eval('.mix-card .slider-handle', (e) => {
      const r = e.getBoundingClientRect();
      return r.x + r.width / 2;
    });
  const slider = await page.$eval('.mix-card .slider', (e) => {
    const r = e.getBoundingClientRect();
    return { y: r.y + r.height / 2, width: r.width };
  });
  const start = await handle();
  const before = params.get('Dry/Wet');
  const dx = before > 0.5 ? -200 : 200;
  await page.mouse.move(start, slider.y);
  await page.mouse.down();
  for (let i = 1; i <= 20; i++) await page.mouse.move(start + (dx * i) / 20, slider.y);
  await page.mouse.up();
  const expected = before + dx / (slider.width - 12);
  const value = await reading(
    () => params.get('Dry/Wet'),
    (v) => Math.abs(v - expected) < 1e-3,
  );
  const moved = (await reading(handle, (x) => Math.abs(x - start - dx) < 0.75)) - start;
  check(Math.abs(moved - dx) < 0.75, `the Mix handle follows a ${dx} px drag (moved ${moved.toFixed(1)} px)`);
  check(
    Math.abs(value - expected) < 1e-3,
    `the plug-in's Dry/Wet follows it (${before.toFixed(4)} -> ${value.toFixed(4)}, ${expected.toFixed(4)} expected)`,
  );
}

// A failed save's error notice, in French at the smallest window, leaves every
// control of the main view and the preset browser within reach.
async function errorNotice(page) {
  await page.setViewportSize({ width: 750, height: 500 });
  await setLanguage(page, 'fr');
  // A folder where the user presets' file goes: the save fails.
  const presetFile = userPresetFile();
  rmSync(presetFile, { force: true });
  mkdirSync(presetFile, { recursive: true });
  try {
    await page.click('.main-header .preset-name');
    await opened(page, '.preset-browser');
    await page.click('.save-current');
    await opened(page, '.small-dialog');
    await page.fill('.small-dialog .text-field', 'Nowhere');
    await page.click('.small-dialog .button.primary');
    check(
      await page.waitForSelector('.notice.error', { timeout: 10000 }).then(
        () => true,
        () => false,
      ),
      'a save into a folder in the way shows an error notice',
    );
    await settled(page, '.preset-browser *, .notice');
    await checkReach(page, '.preset-browser', 'fr 750x500, preset browser with the error notice');
    await escapeFrom(page, '.preset-browser', { focusInside: false });
    await settled(page, '.main-layer *, .notice');
    await checkReach(page, '.main-layer', 'fr 750x500, main view with the error notice');
    // The refused read of the presets came first, then the save.
    for (let n = 0; n < 4 && (await page.$('.notice.error')); n++) await page.click('.notice.error .notice-close');
    check((await page.$('.notice.error')) === null, 'the error notices are dismissed');
  } finally {
    rmSync(presetFile, { recursive: true, force: true });
  }
}

// With WCAG text spacing in German at the smallest window, the product's name
// shows whole and every header control stays at its own place.
async function textSpacing(page) {
  await page.setViewportSize({ width: 750, height: 500 });
  await setLanguage(page, 'de');
  // A constructed sheet, which the page's content policy allows where a <style> is not.
  await page.evaluate((css) => {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(css);
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
  }, TEXT_SPACING);
  await settled(page, '.main-header *');
  const name = await page.$eval('.product-name', (e) => {
    const r = e.getBoundingClientRect();
    const column = e.closest('.identity').getBoundingClientRect();
    const hit = document.elementFromPoint(r.right - 2, r.y + r.height / 2);
    return {
      right: r.right,
      column: column.right,
      whole: e.scrollWidth <= e.clientWidth,
      own: hit !== null && e.contains(hit),
    };
  });
  check(
    name.whole && name.right <= name.column + 0.5 && name.own,
    `de 750x500 with text spacing: "Vantrel Pro" shown whole (name to ${name.right.toFixed(1)}, identity to ${name.column.toFixed(1)}, its end ${name.own ? 'on top' : 'covered'})`,
  );
  await checkReach(page, '.main-header', 'de 750x500 with text spacing, header');
}

try {
  ({ line: address } = await hostRun.address());
  check(await reading(() => params.has('Dry/Wet'), Boolean), 'the host reports the parameters');
  decoder = await (await (await launching).newContext()).newPage();
  // Each part on its own: one that fails leaves the others to run.
  const part = (run) => run().catch((e) => fail(String(e?.message ?? e).split('\n')[0]));
  const page = await openPage();
  for (const scheme of ['dark', 'light']) await part(() => forcedColors(page, scheme));
  await page.emulateMedia({ forcedColors: 'none', colorScheme: null });
  await part(() => mixDrag(page));
  // At the window's own sizes nothing scrolls.
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    await settled(page, '.main-layer *');
    const scrolls = await page.evaluate(
      () => document.scrollingElement.scrollWidth > innerWidth || document.scrollingElement.scrollHeight > innerHeight,
    );
    check(!scrolls, `${width}x${height}: the page does not scroll`);
  }
  for (const [width, height] of SIZES) {
    await part(() => zoomed(page, width, height, 2));
  }
  await part(() => errorNotice(page));
  await part(() => textSpacing(page));
  await context.close();
  context = undefined;
  const reported = /code=gui\.frontend_error[^\n]*/.exec(hostRun.stderr());
  check(reported === null, `the page reported no error of its own${reported ? `: ${reported[0]}` : ''}`);
  const end = await hostRun.terminate();
  check(end !== null && end.code === 0, `host ends cleanly on SIGTERM (${JSON.stringify(end)})`);
} catch (e) {
  fail(e);
} finally {
  await (await launching.catch(() => undefined))?.close().catch(() => {});
  hostRun.cleanUp();
}
finish(hostRun.stderr());
