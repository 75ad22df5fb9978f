// The live page by keys in an ordinary browser, with the plug-in behind it:
// Enter and Escape out of every value field give focus back to the value
// (there is no host window to take it); Space presses what it is on; a value
// typed with the German decimal comma reaches the plug-in whole; and what the
// page shows and announces of a typed half-way value is the plug-in's own
// text of it.
//
// Called by edit_browser.mjs with its live page and host reports.
import { pathToFileURL } from 'node:url';
import { join } from 'node:path';
import { escapeFrom, keysTaken, opened, pageDir, reading } from './editHost.mjs';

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
