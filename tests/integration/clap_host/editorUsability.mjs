// Checks of the live editor page that a person meets with the keyboard, the
// mouse, a screen reader and awkward preset names: keys on the knobs and
// sliders reaching the plug-in as one gesture per key run and landing on the
// values the page shows, the value texts the controls announce, focus coming
// back when a dialog, menu or the preset browser closes, the zone labels'
// hover help and contrast over the playing waveform, the Support File help
// bubble at the smallest window, and long or non-BMP preset names, in every
// locale.
//
// Called by edit_browser.mjs with its live page and host reports.

import { bubbleOpened, escapeFrom, eventually, keysTaken, opened, reading, settled } from './editHost.mjs';

export const LOCALES = ['en', 'ja', 'de', 'fr', 'es', 'zh-Hans'];

const near = (a, b, tol) => Math.abs(a - b) <= tol;
const box = (page, sel) =>
  page.$eval(sel, (e) => {
    const r = e.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  });

// Whether focus comes to `sel` once the page has done what a closing does.
const focusComesTo = (page, sel) => eventually(page, (s) => document.activeElement?.matches(s) ?? false, sel);

/**
 * `session`: { page, check, param(name) -> normalised value, reports() ->
 * every { name, value } the host reported so far, gestures() -> { begun,
 * ended } as the host last reported them, waitFor(predicate) }.
 */
export async function checkEditorUsability(session) {
  await keyboardGestures(session);
  await keysLandOnShownValues(session);
  await focusReturns(session);
  await presetBrowserFocus(session);
  await namesByCodePoint(session);
}

/** Help bubbles, zone labels and long names in each of `locales`; `session` as above. */
export async function checkLocales(session, locales = LOCALES) {
  for (const locale of locales) await inLocale(session, locale);
  await setLanguage(session.page, 'system');
}

// ---- keys on the gain knobs and sliders -------------------------------------------
async function keyboardGestures({ page, check, param, gestures, waitFor }) {
  // Each run: keys pressed on a focused control, the value it leaves and the
  // gestures it opens (a held key repeating is one run). An arrow moves 1 % of
  // the range and a Page key 10 %, each to the nearest value the page shows:
  // on the gains, 0.36 dB lands 0.4 dB on from a shown value.
  const runs = [
    {
      sel: '.level-strip.input .gain-knob',
      name: 'Input Gain',
      keys: ['Home'],
      expect: () => 0,
      gestures: 1,
    },
    {
      sel: '.level-strip.input .gain-knob',
      name: 'Input Gain',
      keys: ['ArrowUp', 'ArrowUp', 'ArrowRight'],
      expect: () => gainAt(-22.8),
      gestures: 3,
    },
    {
      sel: '.level-strip.input .gain-knob',
      name: 'Input Gain',
      hold: 'ArrowUp',
      repeats: 5,
      expect: () => gainAt(-20.8),
      gestures: 1,
    },
    {
      sel: '.level-strip.input .gain-knob',
      name: 'Input Gain',
      keys: ['PageUp', 'PageUp', 'ArrowDown'],
      expect: () => gainAt(-14),
      gestures: 3,
    },
    {
      sel: '.level-strip.output .gain-knob',
      name: 'Output Gain',
      keys: ['End', 'PageDown'],
      expect: () => gainAt(8.4),
      gestures: 2,
    },
    {
      sel: '.mix-card .slider',
      name: 'Dry/Wet',
      keys: ['PageDown', 'Home', 'End'],
      expect: () => 1,
      gestures: 3,
    },
    {
      sel: '.mix-card .slider',
      name: 'Dry/Wet',
      hold: 'PageDown',
      repeats: 3,
      expect: () => 0.7,
      gestures: 1,
    },
    {
      sel: '.mix-card .slider',
      name: 'Dry/Wet',
      keys: ['End'],
      expect: () => 1,
      gestures: 1,
    },
  ];
  for (const run of runs) {
    await page.focus(run.sel);
    const before = gestures();
    let what;
    if (run.hold) {
      for (let i = 0; i < run.repeats; i++) await page.keyboard.down(run.hold);
      await page.keyboard.up(run.hold);
      what = `${run.hold} held for ${run.repeats} repeats`;
    } else {
      for (const key of run.keys) await page.keyboard.press(key);
      what = run.keys.join(', ');
    }
    const want = run.expect();
    const reached = await waitFor(
      () => near(param(run.name), want, 1e-6) && gestures().ended >= before.ended + run.gestures,
    );
    check(reached, `${run.name}: ${what} -> ${want} in the plug-in (${param(run.name)})`);
    const after = gestures();
    check(
      after.begun - before.begun === run.gestures && after.ended - before.ended === run.gestures,
      `${run.name}: ${what} is ${run.gestures} gesture(s) in the plug-in (begun ${after.begun - before.begun}, ended ${after.ended - before.ended})`,
    );
  }
  await valueTextsAgree(page, check, 'after the key runs');
  // Back to 0 dB on both gains for what follows.
  for (const side of ['input', 'output']) await page.dblclick(`.level-strip.${side} .gain-knob`);
  await waitFor(() => near(param('Input Gain'), 24 / 36, 1e-6) && near(param('Output Gain'), 24 / 36, 1e-6));
  await valueTextsAgree(page, check, 'at the defaults');
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// The gains' normalised value of `db` (-24..+12 dB).
const gainAt = (db) => (db + 24) / 36;

// ---- what the knobs and sliders announce ---------------------------------------------
// Every knob and slider, with the plug-in's parameter it edits.
const CONTROLS = [
  { sel: '.level-strip.input .gain-knob', name: 'Input Gain' },
  { sel: '.level-strip.output .gain-knob', name: 'Output Gain' },
  { sel: '.inflate-card .slider', name: 'Inflate' },
  { sel: '.mix-card .slider', name: 'Dry/Wet' },
  { sel: '.curve-dock .slider', name: 'Curve' },
];

// The plug-in's own value texts by parameter name, as it lists them now.
const pluginTexts = (page) =>
  page.evaluate(async () => {
    const reply = await window.invoke('execute_device_command', {
      request: { command: { type: 'core.param.list' } },
    });
    return Object.fromEntries(reply.result.params.map((p) => [p.display_name, p.text]));
  });

// Each control's aria-valuetext is the plug-in's text of its value.
async function valueTextsAgree(page, check, when) {
  const texts = await pluginTexts(page);
  const shown = await Promise.all(
    CONTROLS.map((c) =>
      page.$eval(c.sel, (e) => `${e.getAttribute('aria-valuetext')} (now ${e.getAttribute('aria-valuenow')})`),
    ),
  );
  const wrong = CONTROLS.map((c, i) => ({ ...c, shown: shown[i] })).filter(
    (c) => !c.shown.startsWith(`${texts[c.name]} (`),
  );
  check(
    wrong.length === 0,
    `knobs and sliders announce the plug-in's value texts ${when} (${CONTROLS.map((c, i) => `${c.name}: ${shown[i]} vs "${texts[c.name]}"`).join(', ')})`,
  );
}

// ---- keys land on the values the page shows ---------------------------------------------
async function keysLandOnShownValues({ page, check, param, reports, waitFor }) {
  // From either end, arrows reach 0.0 dB itself; every value on the way is one
  // the page shows (a whole tenth of a dB).
  const onTenth = (v) => near(Math.round((-24 + 36 * v) * 10), (-24 + 36 * v) * 10, 1e-6);
  const sweeps = [
    { sel: '.level-strip.input .gain-knob', name: 'Input Gain', from: 'Home', key: 'ArrowUp' },
    { sel: '.level-strip.output .gain-knob', name: 'Output Gain', from: 'End', key: 'ArrowDown' },
  ];
  for (const s of sweeps) {
    await page.focus(s.sel);
    await page.keyboard.press(s.from);
    await waitFor(() => near(param(s.name), s.from === 'Home' ? 0 : 1, 1e-9));
    const first = reports().length;
    const passed = (v) => (s.key === 'ArrowUp' ? v >= 24 / 36 - 1e-9 : v <= 24 / 36 + 1e-9);
    let presses = 0;
    while (presses < 100 && !passed(param(s.name))) {
      const before = param(s.name);
      await page.keyboard.press(s.key);
      presses++;
      // The plug-in reports each key's value within milliseconds.
      for (const until = Date.now() + 2000; param(s.name) === before && Date.now() < until; ) await pause(5);
    }
    const seen = reports()
      .slice(first)
      .filter((r) => r.name === s.name)
      .map((r) => r.value);
    const off = seen.filter((v) => !onTenth(v));
    const landed = -24 + 36 * param(s.name);
    check(
      near(param(s.name), 24 / 36, 1e-9) && off.length === 0,
      `${s.name}: ${s.from}, then ${s.key} ${presses} times stops on 0.0 dB (at ${landed.toFixed(3)} dB; values off the shown tenths: ${off.map((v) => (-24 + 36 * v).toFixed(3)).join(' ') || 'none'})`,
    );
  }
  // A fine arrow (Shift, as for fine drags) moves one shown step: 0.1 dB.
  await page.focus('.level-strip.input .gain-knob');
  const fine = [
    { keys: ['Shift+ArrowUp'], db: 0.1 },
    { keys: ['Shift+ArrowDown', 'Shift+ArrowDown'], db: -0.1 },
    { keys: ['Shift+ArrowUp'], db: 0 },
  ];
  for (const f of fine) {
    for (const key of f.keys) await page.keyboard.press(key);
    const reached = await waitFor(() => near(param('Input Gain'), gainAt(f.db), 1e-9));
    check(
      reached,
      `Input Gain: ${f.keys.join(', ')} lands on ${f.db.toFixed(1)} dB (${(-24 + 36 * param('Input Gain')).toFixed(3)} dB)`,
    );
  }
  await valueTextsAgree(page, check, 'after fine keys');
}

// ---- focus back where it came from ---------------------------------------------------
async function focusReturns({ page, check }) {
  const cases = [
    { opener: '.logo-mark', by: 'mouse', open: '.about-dialog' },
    { opener: '.logo-mark', by: 'Enter', open: '.about-dialog' },
    { opener: '.product-name', by: 'mouse', open: '.about-dialog' },
    {
      opener: '.level-strip.input .gain-match-button',
      by: 'mouse',
      open: '.menu',
    },
    {
      opener: '.level-strip.output .gain-match-button',
      by: 'Enter',
      open: '.menu',
    },
    {
      opener: '.level-strip.input .meter-menu-button',
      by: 'mouse',
      open: '.menu',
    },
    { opener: '.settings-button', by: 'mouse', open: '.settings-panel' },
    { opener: '.settings-button', by: 'Enter', open: '.settings-panel' },
  ];
  for (const c of cases) {
    if (c.by === 'mouse') {
      await page.click(c.opener);
    } else {
      await page.focus(c.opener);
      await page.keyboard.press('Enter');
    }
    await opened(page, c.open);
    await escapeFrom(page, c.open);
    const back = await focusComesTo(page, c.opener);
    const focused = await page.evaluate(() => {
      const e = document.activeElement;
      return e ? `${e.tagName.toLowerCase()}.${[...e.classList].join('.')}` : 'none';
    });
    check(
      back,
      `${c.open} opened from ${c.opener} (${c.by}) gives focus back on Escape (focus on ${focused})`,
    );
  }
  // A dialog opened from a menu entry gives focus back to the menu's button.
  const button = '.level-strip.input .meter-menu-button';
  await page.focus(button);
  await page.keyboard.press('Enter');
  await page.waitForSelector('.menu [role^="menuitem"]:focus');
  await page.focus('.menu [role^="menuitem"]:has-text("Custom")');
  await page.keyboard.press('Enter');
  await opened(page, '.dialog input');
  await escapeFrom(page, '.dialog input');
  check(
    await focusComesTo(page, button),
    `the loudness reference dialog opened from the meter menu gives focus back to its button on Escape (focus on ${await focusedName(page)})`,
  );
}

// ---- focus in and around the preset browser -----------------------------------------------
async function presetBrowserFocus({ page, check }) {
  // Opened with Enter on the preset name; closed by Escape or by "Close presets".
  const name = '.main-header .preset-name';
  const closings = [
    { how: 'Escape', close: () => escapeFrom(page, '.preset-browser') },
    {
      how: 'Enter on "Close presets"',
      close: async () => {
        await page.focus('.preset-browser .close-button');
        await page.keyboard.press('Enter');
      },
    },
    { how: 'a click on "Close presets"', close: () => page.click('.preset-browser .close-button') },
    { how: 'a click on the preset name in the browser', close: () => page.click('.preset-browser .preset-name') },
  ];
  for (const c of closings) {
    await page.focus(name);
    await page.keyboard.press('Enter');
    await opened(page, '.preset-browser');
    await c.close();
    await page.waitForSelector('.preset-browser', { state: 'detached' });
    check(
      await focusComesTo(page, name),
      `the preset browser closed by ${c.how} gives focus back to the preset name (focus on ${await focusedName(page)})`,
    );
  }

  // "Preset actions", then a dialog cancelled with Escape: focus back on "Preset actions".
  await openPresets(page);
  const names = ['Focus A', 'Focus B', 'Focus C'];
  for (const n of names) await savePreset(page, n);
  const choices = [
    { entry: 'Rename', by: 'keys', open: 'Enter', keys: ['ArrowDown', 'Enter'] },
    { entry: 'Rename', by: 'mouse', nth: 2 },
    { entry: 'Delete', by: 'keys', open: 'ArrowDown', keys: ['End', 'Enter'] },
    { entry: 'Delete', by: 'mouse', nth: 3 },
  ];
  for (const c of choices) {
    if (c.by === 'keys') {
      await page.focus('.actions-button');
      await page.keyboard.press(c.open);
      await page.waitForSelector('.actions-menu .menu-item:focus');
      for (const key of c.keys) await page.keyboard.press(key);
    } else {
      await page.click('.actions-button');
      await page.click(`.actions-menu .menu-item:nth-child(${c.nth})`);
    }
    await opened(page, '.small-dialog');
    await escapeFrom(page, '.small-dialog');
    check(
      await focusComesTo(page, '.actions-button'),
      `"Preset actions", ${c.entry} (${c.by}), Escape gives focus back to "Preset actions" (focus on ${await focusedName(page)})`,
    );
  }

  // A confirmed Delete leaves focus on the preset after it in the list, else
  // the one before it, else the list.
  for (const n of ['Focus C', 'Focus A', 'Focus B']) {
    await page.click(`.preset-item:has(.item-name:text-is("${n}"))`);
    await waitForText(page, '.detail-name', (t) => t === n);
    const list = await page.$$eval('.preset-list ul:last-of-type .item-name', (els) => els.map((e) => e.textContent));
    const i = list.indexOf(n);
    const expected = list[i + 1] ?? list[i - 1] ?? null;
    await page.click('.actions-button');
    await page.click('.actions-menu .menu-item.danger');
    await opened(page, '.small-dialog');
    await page.focus('.small-dialog .button.danger');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.small-dialog', { state: 'detached' });
    await page.waitForFunction(
      (n) => ![...document.querySelectorAll('.preset-list .item-name')].some((e) => e.textContent === n),
      n,
    );
    await eventually(
      page,
      (expected) => {
        const e = document.activeElement;
        return expected ? e?.querySelector('.item-name')?.textContent === expected : e?.matches('.preset-list');
      },
      expected,
    );
    const focus = await page.evaluate(() => {
      const e = document.activeElement;
      if (e?.matches('.preset-item')) return e.querySelector('.item-name').textContent;
      return e?.matches('.preset-list') ? 'the list' : null;
    });
    check(
      focus === (expected ?? 'the list'),
      `deleting "${n}" leaves focus on ${expected ? `"${expected}"` : 'the list'} (focus on ${focus === null ? await focusedName(page) : focus})`,
    );
  }
  await closePresets(page);
}

async function savePreset(page, name) {
  await page.click('.save-current');
  await opened(page, '.small-dialog .text-field');
  await page.keyboard.insertText(name);
  await page.click('.small-dialog .button.primary');
  await page.waitForSelector('.small-dialog', { state: 'detached' });
  await waitForText(page, '.detail-name', (t) => t === name);
}

const focusedName = (page) =>
  page.evaluate(() => {
    const e = document.activeElement;
    return e ? `${e.tagName.toLowerCase()}.${[...e.classList].join('.')}` : 'none';
  });

// ---- names counted in code points ---------------------------------------------------
async function namesByCodePoint({ page, check }) {
  await openPresets(page);
  const cases = [
    { typed: 40, kept: 40 },
    { typed: 70, kept: 64 },
  ];
  for (const c of cases) {
    await page.click('.save-current');
    await opened(page, '.small-dialog .text-field');
    await page.keyboard.insertText('🥁'.repeat(c.typed));
    const field = await page.$eval('.small-dialog .text-field', (e) => [...e.value].length);
    check(field === c.kept, `${c.typed} drum emoji typed leave ${c.kept} characters in the name field (${field})`);
    await page.click('.small-dialog .button.primary');
    await page.waitForSelector('.small-dialog', { state: 'detached' });
    const saved = await waitForText(page, '.detail-name', (t) => [...t].length === c.kept && t.startsWith('🥁'));
    check([...saved].length === c.kept, `the plug-in saved ${c.kept} drum emoji (${[...saved].length} characters)`);
  }
  await closePresets(page);
}

// ---- one locale -------------------------------------------------------------------
async function inLocale(session, locale) {
  const { page, check } = session;
  await page.setViewportSize({ width: 750, height: 500 });
  await setLanguage(page, locale);

  // The Support File help bubble at its first opening: above its button, in the window.
  await page.click('.settings-button');
  await opened(page, '.settings-panel');
  const help = '.settings-panel .settings-rows > :last-child .help-button';
  await bubbleOpened(page, '.help-popover', () => page.click(help));
  await settled(page, '.help-popover');
  const button = await box(page, help);
  const bubble = await box(page, '.help-popover');
  check(
    bubble.bottom <= button.top && bubble.top >= 8 && bubble.bottom <= 500 - 8,
    `[${locale}] Support File help opens above its button at 750x500 (bubble ${bubble.top.toFixed(0)}-${bubble.bottom.toFixed(0)}, button at ${button.top.toFixed(0)})`,
  );
  await escapeFrom(page, '.help-popover', { focusInside: false });
  await escapeUntilGone(page, '.settings-panel');

  // The zone labels are what a pointer over them finds, so their help shows.
  const labels = await page.$$eval('.zone-label', (els) =>
    els.map((e) => {
      const r = e.getBoundingClientRect();
      const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return {
        text: e.textContent.trim(),
        hit: top === e || e.contains(top),
        title: e.title,
      };
    }),
  );
  check(
    labels.length === 3 && labels.every((l) => l.hit && l.title),
    `[${locale}] zone labels on top with their help (${labels.map((l) => `${l.text}: ${l.hit ? 'on top' : 'covered'}`).join(', ')})`,
  );

  // A 64-character name without spaces stays inside the detail and the delete confirmation.
  const name = `${'W'.repeat(60)}${locale.slice(0, 2).toUpperCase()}!!`.slice(0, 64);
  await openPresets(page);
  await savePreset(page, name);
  const detail = await page.$eval('.detail-name', (e) => {
    const panel = e.closest('.detail-panel').getBoundingClientRect();
    const r = e.getBoundingClientRect();
    return {
      right: r.right,
      panel: panel.right,
      whole: e.textContent === e.title || e.scrollWidth <= e.clientWidth,
    };
  });
  check(
    detail.right <= detail.panel + 0.5 && detail.whole,
    `[${locale}] long name inside the detail panel (to ${detail.right.toFixed(0)}, panel ends ${detail.panel.toFixed(0)})`,
  );
  await page.click('.actions-button');
  await page.click('.actions-menu .menu-item.danger');
  await opened(page, '.small-dialog');
  const confirm = await page.$eval(
    '.small-dialog p',
    (p, name) => {
      const dialog = p.closest('.dialog').getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(p);
      const rects = [...range.getClientRects()];
      const question = p.textContent.search(/[?？]/);
      let q = null;
      if (question >= 0) {
        const r = document.createRange();
        r.setStart(p.firstChild, question);
        r.setEnd(p.firstChild, question + 1);
        q = r.getBoundingClientRect().right;
      }
      return {
        right: Math.max(...rects.map((r) => r.right)),
        dialog: dialog.right,
        q,
        whole: p.textContent.includes(name),
      };
    },
    name,
  );
  check(
    confirm.right <= confirm.dialog + 0.5 && confirm.q !== null && confirm.q <= confirm.dialog && confirm.whole,
    `[${locale}] delete confirmation inside its dialog with the "?" visible (text to ${confirm.right.toFixed(0)}, "?" at ${confirm.q?.toFixed(0)}, dialog ends ${confirm.dialog.toFixed(0)})`,
  );
  await page.click('.small-dialog .button.danger');
  await page.waitForSelector('.small-dialog', { state: 'detached' });
  await closePresets(page);
  for (const [width, height] of WINDOW_SIZES) {
    await page.setViewportSize({ width, height });
    await settled(page, '.zone-label', '.waveform-canvas canvas');
    await zoneLabelsReadable(page, check, `[${locale}] ${width}x${height}`);
  }
  await page.setViewportSize({ width: 1151, height: 658 });
}

// The window sizes the browser tests use: the smallest, the default, where
// the header changes, and a large one.
const WINDOW_SIZES = [
  [750, 500],
  [1151, 658],
  [1200, 658],
  [2760, 1260],
];

// ---- zone labels over the playing waveform --------------------------------------------
// WCAG 2 relative luminance of an sRGB colour (0..255 components).
const luminance = ([r, g, b]) => {
  const lin = (c) => (c / 255 <= 0.04045 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
};

// Each zone label's text colour against every pixel drawn behind its text
// while the signal plays: the display is shot with the labels' text made
// transparent (whatever else the label draws stays), two frames apart, and
// the lowest contrast over those pixels counts. The waveform canvas must have
// drawn the signal inside some label's box meanwhile.
async function zoneLabelsReadable(page, check, where) {
  const labels = await page.$$eval('.zone-label', (els) =>
    els.map((e) => {
      const range = document.createRange();
      range.selectNodeContents(e);
      const t = range.getBoundingClientRect();
      const z = e.parentElement.getBoundingClientRect();
      const d = e.closest('.waveform-display').getBoundingClientRect();
      return {
        text: e.textContent.trim(),
        color: getComputedStyle(e).color,
        left: Math.max(t.left, z.left, d.left),
        top: Math.max(t.top, z.top, d.top),
        right: Math.min(t.right, z.right, d.right),
        bottom: Math.min(t.bottom, z.bottom, d.bottom),
      };
    }),
  );
  const display = await box(page, '.waveform-display');
  const clip = { x: display.left, y: display.top, width: display.right - display.left, height: display.bottom - display.top };
  // A constructed sheet, which the page's content policy allows where a <style> is not.
  const hidden = await page.evaluateHandle(() => {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync('.zone-label { color: transparent !important; text-shadow: none !important; }');
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
    return { remove: () => (document.adoptedStyleSheets = document.adoptedStyleSheets.filter((s) => s !== sheet)) };
  });
  const lowest = labels.map(() => Infinity);
  const drawn = labels.map(() => 0);
  // Two shots at least, and more until the waveform has painted under a
  // label: a slow machine may not have drawn the playing signal yet.
  const deadline = Date.now() + 15000;
  for (let shot = 0; shot < 2 || (!drawn.some((f) => f > 0.5) && Date.now() < deadline); shot++) {
    await page.waitForTimeout(150);
    // The share of the canvas's pixels in each label's box that the waveform painted.
    const painted = await page.$eval(
      '.waveform-canvas canvas',
      (c, labels) => {
        const r = c.getBoundingClientRect();
        const sx = c.width / r.width;
        const sy = c.height / r.height;
        const context = c.getContext('2d');
        return labels.map((l) => {
          const x0 = Math.max(0, Math.ceil((l.left - r.left) * sx));
          const y0 = Math.max(0, Math.ceil((l.top - r.top) * sy));
          const x1 = Math.min(c.width, Math.floor((l.right - r.left) * sx));
          const y1 = Math.min(c.height, Math.floor((l.bottom - r.top) * sy));
          if (x1 <= x0 || y1 <= y0) return 0;
          const data = context.getImageData(x0, y0, x1 - x0, y1 - y0).data;
          let n = 0;
          for (let p = 3; p < data.length; p += 4) if (data[p] > 0) n++;
          return n / (data.length / 4);
        });
      },
      labels,
    );
    painted.forEach((f, i) => (drawn[i] = Math.max(drawn[i], f)));
    const png = (await page.screenshot({ clip })).toString('base64');
    const pixels = await page.evaluate(
      async ({ png, clip, labels }) => {
        const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
        const image = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
        const canvas = new OffscreenCanvas(image.width, image.height);
        const context = canvas.getContext('2d');
        context.drawImage(image, 0, 0);
        const sx = image.width / clip.width;
        const sy = image.height / clip.height;
        return labels.map((l) => {
          const x0 = Math.ceil((l.left - clip.x) * sx);
          const y0 = Math.ceil((l.top - clip.y) * sy);
          const x1 = Math.floor((l.right - clip.x) * sx);
          const y1 = Math.floor((l.bottom - clip.y) * sy);
          if (x1 <= x0 || y1 <= y0) return [];
          return Array.from(context.getImageData(x0, y0, x1 - x0, y1 - y0).data);
        });
      },
      { png, clip, labels },
    );
    labels.forEach((l, i) => {
      const text = luminance(l.color.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number));
      const data = pixels[i];
      for (let p = 0; p < data.length; p += 4) {
        const back = luminance([data[p], data[p + 1], data[p + 2]]);
        const ratio = (Math.max(text, back) + 0.05) / (Math.min(text, back) + 0.05);
        if (ratio < lowest[i]) lowest[i] = ratio;
      }
      if (!data.length) lowest[i] = 0;
    });
  }
  await hidden.evaluate((e) => e.remove());
  check(
    labels.length === 3 && lowest.every((r) => r >= 4.5) && drawn.some((f) => f > 0.5),
    `${where} zone labels read at 4.5:1 or better over the playing waveform (lowest: ${labels.map((l, i) => `${l.text} ${lowest[i].toFixed(2)}:1 over ${Math.round(100 * drawn[i])} % signal`).join(', ')})`,
  );
}

async function setLanguage(page, language) {
  await page.click('.settings-button');
  await opened(page, '.settings-panel');
  await page.selectOption('.settings-panel select:has(option[value="zh-Hans"])', language);
  await escapeFrom(page, '.settings-panel');
  if (language !== 'system') await page.waitForFunction((l) => document.documentElement.lang === l, language);
}

async function openPresets(page) {
  await page.click('.main-header .preset-name');
  await opened(page, '.preset-browser');
}

async function closePresets(page) {
  await escapeUntilGone(page, '.preset-browser');
}

// Escape until `sel` has gone: a bubble or dialog that has just closed lets go
// of Escape only once its closing has been committed.
async function escapeUntilGone(page, sel) {
  for (let i = 0; i < 20 && (await page.$(sel)); i++) {
    await keysTaken(page, sel);
    await page.keyboard.press('Escape');
    await page.waitForSelector(sel, { state: 'detached', timeout: 500 }).catch(() => {});
  }
  await page.waitForSelector(sel, { state: 'detached' });
}

// The text of `sel` once `ok` holds of it (or the last read).
const waitForText = (page, sel, ok) =>
  reading(() => page.$eval(sel, (e) => e.textContent).catch(() => ''), ok);
