// The live page by keys in an ordinary browser, with the plug-in behind it:
// Enter and Escape out of every value field give focus back to the value
// (there is no host window to take it); what is typed as a field opens stays
// in it; Space presses what it is on; a value
// typed with the German decimal comma reaches the plug-in whole; and what the
// page shows and announces of a typed half-way value is the plug-in's own
// text of it.
//
// Called by edit_browser.mjs with its live page and host reports.
import { pathToFileURL } from 'node:url';
import { join } from 'node:path';
import { escapeFrom, keysTaken, opened, pageDir, reading, sleep } from './editHost.mjs';

const { VALUES, press, valueFieldsGiveFocusBack } = await import(
  pathToFileURL(join(pageDir, 'browser-tests', 'accessibility.mjs')).href
);

const near = (a, b, tol) => Math.abs(a - b) <= tol;

// The plug-in's own value texts by parameter name, as it lists them now.
const pluginTexts = (page) =>
  page.evaluate(async () => {
    const reply = await window.invoke('execute_device_command', {
      request: { command: { type: 'core.param.list' } },
    });
    return Object.fromEntries(reply.result.params.map((p) => [p.display_name, p.text]));
  });

async function setLanguage(page, language) {
  await page.click('.settings-button');
  await opened(page, '.settings-panel');
  await page.selectOption('.settings-panel select:has(option[value="zh-Hans"])', language);
  await escapeFrom(page, '.settings-panel');
  await page.waitForFunction((l) => document.documentElement.lang === l, language);
}

async function typeInto(page, sel, text) {
  await page.focus(sel);
  await press(page, 'Enter');
  await page.waitForSelector('.value-field:focus');
  await page.keyboard.press('Control+A');
  await page.keyboard.type(text);
  await press(page, 'Enter');
}

/** `session`: { page, check, param(name) -> normalised value, waitFor(predicate) }. */
export async function checkKeyboardAccess({ page, check, param, waitFor }) {
  // Every value field gives focus back to its value on Enter and on Escape.
  await valueFieldsGiveFocusBack(page, check);

  // Half-way values typed: the page shows and announces the plug-in's text.
  const halves = [
    { sel: VALUES[0].sel, typed: '0.25', name: 'Input Gain', control: '.level-strip.input .gain-knob', unit: 'dB' },
    { sel: VALUES[6].sel, typed: '50.5', name: 'Dry/Wet', control: '.mix-card .slider', unit: '%' },
    { sel: VALUES[7].sel, typed: '-37.5', name: 'Curve', control: '.curve-dock .slider', unit: '' },
  ];
  for (const h of halves) {
    const before = param(h.name);
    await typeInto(page, h.sel, h.typed);
    await waitFor(() => param(h.name) !== before);
    const plugin = (await pluginTexts(page))[h.name];
    const number = plugin.replace(/\s*(dB|%)$/, '');
    const shown = await reading(
      () => page.$eval(h.sel, (e) => e.textContent.trim()),
      (t) => t.replace(/^\+/, '').replace(/(dB|%)$/, '') === number,
    );
    const aria = await page.$eval(h.control, (e) => [e.getAttribute('aria-valuetext'), e.getAttribute('aria-valuenow')]);
    check(
      shown.replace(/^\+/, '').replace(/(dB|%)$/, '') === number && aria[0] === plugin && Number(aria[1]) === Number(number),
      `${h.name} typed ${h.typed}: the page shows ${shown} and announces "${aria[0]}" (now ${aria[1]}), the plug-in says "${plugin}"`,
    );
  }

  // In German the decimal comma is the separator.
  await setLanguage(page, 'de');
  const commas = [
    { sel: VALUES[2].sel, typed: '-3,5', name: 'Ceiling', expect: (-3.5 + 24) / 24 },
    { sel: VALUES[6].sel, typed: '87,5', name: 'Dry/Wet', expect: 0.875 },
  ];
  for (const c of commas) {
    await typeInto(page, c.sel, c.typed);
    const reached = await waitFor(() => near(param(c.name), c.expect, 1e-9));
    check(reached, `${c.name}: "${c.typed}" typed in German reaches the plug-in whole (${param(c.name)}, expected ${c.expect})`);
  }
  await setLanguage(page, 'en');

  // Typed as a field opens, before the page has run its effects (the page
  // draws again first): focus stays in the field and nothing typed is lost or
  // selected to be typed over. `open` opens it, `early` is typed at once,
  // `later` once the page has drawn; Enter takes the field.
  const typedEarly = (open, field, early) =>
    page.evaluate(
      async ([open, field, early]) => {
        const settle = async () => {
          for (let i = 0; i < 20; i++) await Promise.resolve();
        };
        document.querySelector(open).click();
        await settle();
        const input = document.querySelector(field);
        input.focus();
        input.value = early;
        input.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: early }));
        await settle();
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 100)));
      },
      [open, field, early],
    );
  const presetNames = () =>
    page.evaluate(async () => {
      const reply = await window.invoke('execute_device_command', { request: { command: { type: 'vantrel.list_presets' } } });
      return reply.result.presets.map((p) => p.name);
    });
  await page.click('.main-header .preset-name');
  await opened(page, '.preset-browser');
  await typedEarly('.save-current', '.small-dialog .text-field', 'Typed ');
  await page.keyboard.type('early');
  await page.keyboard.press('Enter');
  const saved = await waitFor(async () => (await presetNames()).includes('Typed early'));
  check(saved, `a preset name typed as the Save dialog opens is saved whole by Enter (${(await presetNames()).filter((n) => n.startsWith('Typed') || n === 'early')})`);
  if (await page.$('.small-dialog')) await escapeFrom(page, '.small-dialog');
  await escapeFrom(page, '.preset-browser');
  const gain = param('Input Gain');
  await typedEarly(VALUES[0].sel, '.value-field', '-1');
  await page.keyboard.type('2');
  await page.keyboard.press('Enter');
  await waitFor(() => param('Input Gain') !== gain);
  const typed = (await pluginTexts(page))['Input Gain'];
  check(/^-12(\.0+)? dB$/.test(typed), `a value typed as its field opens is taken whole by Enter (Input Gain: ${typed})`);

  // Keys pressed the moment something opens or closes, on a machine four
  // times slower: each reaches what opened, and what the user moved to stays.
  const command = (c) => page.evaluate((c) => window.invoke('execute_device_command', { request: { command: c } }).then((r) => r.result), c);
  const gainText = async () => (await pluginTexts(page))['Input Gain'];
  const focusOn = (sel) => page.$eval(sel, (e) => e.contains(document.activeElement));
  const cdp = await page.context().newCDPSession(page);
  const AT_ONCE = [
    {
      what: 'a name typed as the Save dialog opens by Enter is saved whole',
      before: async () => {
        await page.click('.main-header .preset-name');
        await opened(page, '.preset-browser');
        await page.focus('.save-current');
      },
      keys: ['Enter', 'Fast name', 'Enter'],
      holds: async () => (await presetNames()).includes('Fast name'),
      tell: async () => (await presetNames()).filter((n) => n.endsWith('name')),
      after: () => escapeFrom(page, '.preset-browser'),
    },
    {
      what: 'a value typed as its field opens by Enter is taken',
      before: () => page.focus(VALUES[0].sel),
      keys: ['Enter', '-7', 'Enter'],
      holds: async () => /^-7(\.0+)? dB$/.test(await gainText()),
      tell: gainText,
    },
    {
      what: 'Escape as Settings opens by Enter closes it',
      before: () => page.focus('.settings-button'),
      keys: ['Enter', 'Escape'],
      holds: async () => (await page.$('.settings-panel')) === null,
      tell: async () => `open: ${(await page.$('.settings-panel')) !== null}`,
      after: async () => (await page.$('.settings-panel')) && escapeFrom(page, '.settings-panel'),
    },
    {
      what: 'Tab as a typed value closes by Enter moves on from the value',
      before: async () => {
        await page.focus(VALUES[0].sel);
        await page.keyboard.press('Enter');
        await page.waitForSelector('.value-field:focus');
        await page.keyboard.type('-3');
      },
      keys: ['Enter', 'Tab'],
      holds: async () => /^-3(\.0+)? dB$/.test(await gainText()) && !(await focusOn(VALUES[0].sel)),
      tell: async () => `${await gainText()}, focus on the value: ${await focusOn(VALUES[0].sel)}`,
    },
  ];
  for (const c of AT_ONCE) {
    await c.before();
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 4 });
    for (const k of c.keys) await (['Enter', 'Escape', 'Tab'].includes(k) ? page.keyboard.press(k) : page.keyboard.type(k));
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
    check(await waitFor(c.holds), `at once: ${c.what} (${await c.tell()})`);
    await c.after?.();
  }

  // The host moving a value while its field is open leaves the field as it
  // opened, all selected: what is typed replaces it, and a field closed
  // untouched leaves the value where the host moved it.
  const gainId = (await command({ type: 'core.param.list' })).params.find((p) => p.display_name === 'Input Gain').param_id;
  const hostMovesGainWhileOpen = async (value) => {
    await page.focus(VALUES[0].sel);
    await page.keyboard.press('Enter');
    await page.waitForSelector('.value-field:focus');
    for (const type of ['core.param_edit.begin', 'core.param_edit.value', 'core.param_edit.end']) await command({ type, param_id: gainId, value });
    const moved = await gainText();
    await waitFor(async () => (await page.$eval('.level-strip.input .gain-knob', (e) => e.getAttribute('aria-valuetext'))) === moved);
    return moved;
  };
  await hostMovesGainWhileOpen(0.3);
  await page.keyboard.type('5');
  const field = await page.$eval('.value-field', (f) => f.value).catch(() => '(closed)');
  await page.keyboard.press('Enter');
  check(field === '5' && (await waitFor(async () => /^5(\.0+)? dB$/.test(await gainText()))), `a value typed after the host moved it with its field open replaces it (field "${field}", ${await gainText()})`);
  for (const close of ['Enter', 'Tab']) {
    const moved = await hostMovesGainWhileOpen(close === 'Enter' ? 0.4 : 0.5);
    await page.keyboard.press(close);
    // A commit of the text the field opened with would come at once.
    await sleep(1500);
    check((await gainText()) === moved, `a value field closed untouched by ${close} leaves the value where the host moved it (${moved}: ${await gainText()})`);
  }

  // The loudness reference's own field opens with its text selected: what is typed replaces it.
  await page.focus('.level-strip.input .meter-menu-button');
  await page.keyboard.press('Enter');
  await keysTaken(page, '.menu');
  await page.keyboard.press('End');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Enter');
  await keysTaken(page, '.small-dialog');
  await page.keyboard.type('-16');
  const reference = await page.$eval('.small-dialog input', (f) => f.value).catch(() => '(closed)');
  await page.keyboard.press('Enter');
  check(reference === '-16' && (await waitFor(async () => (await page.$('.small-dialog')) === null)), `a custom loudness reference typed as its field opens replaces the one shown ("${reference}")`);
  if (await page.$('.small-dialog')) await escapeFrom(page, '.small-dialog', { focusInside: false });

  // A press on a dialog's backdrop closes it and gives focus back to what opened it.
  await page.focus('.settings-button');
  await page.keyboard.press('Enter');
  await opened(page, '.settings-panel');
  await page.mouse.click(3, 3);
  await waitFor(async () => (await page.$('.settings-panel')) === null);
  const back = await page.evaluate(() => document.activeElement?.className ?? null);
  check(/settings-button/.test(back ?? ''), `a press beside Settings closes it and gives focus back to its button (${back})`);

  // Space presses a button and a switch: the browser has no transport to keep it for.
  const presses = [
    { sel: '.monitor-button.delta', pressed: (p) => p.$eval('.monitor-button.delta', (e) => e.getAttribute('aria-pressed')) },
    { sel: '.inflate-card .toggle', pressed: (p) => p.$eval('.inflate-card .toggle', (e) => e.getAttribute('aria-pressed') ?? e.getAttribute('aria-checked')) },
  ];
  for (const s of presses) {
    const before = await s.pressed(page);
    await page.focus(s.sel);
    await keysTaken(page, s.sel);
    await page.keyboard.press('Space');
    const after = await reading(
      () => s.pressed(page),
      (a) => a !== before,
    );
    check(after !== before, `Space on ${s.sel} presses it (${before} -> ${after})`);
    await page.keyboard.press('Space');
    await reading(
      () => s.pressed(page),
      (a) => a === before,
    );
  }
}
