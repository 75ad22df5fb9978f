// Checks of the live editor page that a person meets with the keyboard, the
// mouse and awkward preset names: keys on the knobs and sliders reaching the
// plug-in as one gesture per key run, focus coming back when a dialog or menu
// closes, the zone labels' hover help, the Support File help bubble at the
// smallest window, and long or non-BMP preset names, in every locale.
//
// Called by edit_browser.mjs with its live page and host reports.

export const LOCALES = ['en', 'ja', 'de', 'fr', 'es', 'zh-Hans'];

const near = (a, b, tol) => Math.abs(a - b) <= tol;
const box = (page, sel) =>
  page.$eval(sel, (e) => {
    const r = e.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  });
const focusedIs = (page, sel) => page.evaluate((s) => document.activeElement?.matches(s) ?? false, sel);

/**
 * `session`: { page, check, param(name) -> normalised value, gestures() ->
 * { begun, ended } as the host last reported them, waitFor(predicate) }.
 */
export async function checkEditorUsability(session) {
  await keyboardGestures(session);
  await focusReturns(session);
  await namesByCodePoint(session);
  for (const locale of LOCALES) await inLocale(session, locale);
  await setLanguage(session.page, 'system');
}

// ---- keys on the gain knobs and sliders -------------------------------------------
async function keyboardGestures({ page, check, param, gestures, waitFor }) {
  // Each run: keys pressed on a focused control, the value it leaves and the
  // gestures it opens (a held key repeating is one run).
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
      expect: () => 0.03,
      gestures: 3,
    },
    {
      sel: '.level-strip.input .gain-knob',
      name: 'Input Gain',
      hold: 'ArrowUp',
      repeats: 5,
      expect: () => 0.08,
      gestures: 1,
    },
    {
      sel: '.level-strip.input .gain-knob',
      name: 'Input Gain',
      keys: ['PageUp', 'PageUp', 'ArrowDown'],
      expect: () => 0.27,
      gestures: 3,
    },
    {
      sel: '.level-strip.output .gain-knob',
      name: 'Output Gain',
      keys: ['End', 'PageDown'],
      expect: () => 0.9,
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
      3000,
    );
    check(reached, `${run.name}: ${what} -> ${want} in the plug-in (${param(run.name)})`);
    const after = gestures();
    check(
      after.begun - before.begun === run.gestures && after.ended - before.ended === run.gestures,
      `${run.name}: ${what} is ${run.gestures} gesture(s) in the plug-in (begun ${after.begun - before.begun}, ended ${after.ended - before.ended})`,
    );
  }
  // Back to 0 dB on both gains for what follows.
  for (const side of ['input', 'output']) await page.dblclick(`.level-strip.${side} .gain-knob`);
  await waitFor(() => near(param('Input Gain'), 24 / 36, 1e-6) && near(param('Output Gain'), 24 / 36, 1e-6), 3000);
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
    await page.waitForSelector(c.open);
    await page.keyboard.press('Escape');
    await page.waitForSelector(c.open, { state: 'detached' });
    await page.waitForTimeout(50);
    const focused = await page.evaluate(() => {
      const e = document.activeElement;
      return e ? `${e.tagName.toLowerCase()}.${[...e.classList].join('.')}` : 'none';
    });
    check(
      await focusedIs(page, c.opener),
      `${c.open} opened from ${c.opener} (${c.by}) gives focus back on Escape (focus on ${focused})`,
    );
  }
}

// ---- names counted in code points ---------------------------------------------------
async function namesByCodePoint({ page, check }) {
  await openPresets(page);
  const cases = [
    { typed: 40, kept: 40 },
    { typed: 70, kept: 64 },
  ];
  for (const c of cases) {
    await page.click('.save-current');
    await page.waitForSelector('.small-dialog .text-field');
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
  await page.waitForSelector('.settings-panel');
  const help = '.settings-panel .settings-rows > :last-child .help-button';
  await page.click(help);
  await page.waitForSelector('.help-popover');
  await page.waitForTimeout(50);
  const button = await box(page, help);
  const bubble = await box(page, '.help-popover');
  check(
    bubble.bottom <= button.top && bubble.top >= 8 && bubble.bottom <= 500 - 8,
    `[${locale}] Support File help opens above its button at 750x500 (bubble ${bubble.top.toFixed(0)}-${bubble.bottom.toFixed(0)}, button at ${button.top.toFixed(0)})`,
  );
  await page.keyboard.press('Escape');
  await page.waitForSelector('.help-popover', { state: 'detached' });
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
  await page.click('.save-current');
  await page.waitForSelector('.small-dialog .text-field');
  await page.keyboard.insertText(name);
  await page.click('.small-dialog .button.primary');
  await page.waitForSelector('.small-dialog', { state: 'detached' });
  await waitForText(page, '.detail-name', (t) => t === name);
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
  await page.waitForSelector('.small-dialog p');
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
  await page.setViewportSize({ width: 1151, height: 658 });
}

async function setLanguage(page, language) {
  await page.click('.settings-button');
  await page.waitForSelector('.settings-panel');
  await page.selectOption('.settings-panel select:has(option[value="zh-Hans"])', language);
  await page.keyboard.press('Escape');
  await page.waitForSelector('.settings-panel', { state: 'detached' });
  if (language !== 'system') await page.waitForFunction((l) => document.documentElement.lang === l, language);
}

async function openPresets(page) {
  await page.click('.main-header .preset-name');
  await page.waitForSelector('.preset-browser');
}

async function closePresets(page) {
  await escapeUntilGone(page, '.preset-browser');
}

// Escape until `sel` has gone: a bubble or dialog that has just closed lets go
// of Escape only once its closing has been committed.
async function escapeUntilGone(page, sel) {
  for (let i = 0; i < 10 && (await page.$(sel)); i++) {
    await page.keyboard.press('Escape');
    await page.waitForTimeout(100);
  }
  await page.waitForSelector(sel, { state: 'detached' });
}

async function waitForText(page, sel, ok) {
  let last = '';
  for (let i = 0; i < 100; i++) {
    last = await page.$eval(sel, (e) => e.textContent).catch(() => '');
    if (ok(last)) break;
    await page.waitForTimeout(50);
  }
  return last;
}
