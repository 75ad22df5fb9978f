// The page for keyboard and screen-reader users: axe-core's WCAG 2.0 and 2.1
// A and AA rules over every state the page reaches, at the smallest and a
// wide window, in every locale; and a walk by keys alone, checking after every
// key that focus is somewhere (never on the body) and where each key leaves it.
//
// Called by run.mjs with its page opener and checks.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { bubbleOpened, eventually, opened, reading, settled, windowKeyListeners } from './pageWaits.mjs';

const require = createRequire(import.meta.url);
const AXE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const WCAG_A_AA = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

export const SIZES = [
  [750, 500],
  [1200, 658],
];

/** axe-core's violations of the WCAG A and AA rules on the page as it is now. */
export async function axeViolations(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(AXE);
  return page.evaluate(async (tags) => {
    const result = await window.axe.run(document, {
      runOnly: { type: 'tag', values: tags },
      resultTypes: ['violations'],
    });
    return result.violations.map(
      (v) => `${v.id}: ${v.nodes.map((n) => `${n.target.join(' ')} (${n.any[0]?.message ?? ''})`).join('; ')}`,
    );
  }, WCAG_A_AA);
}

/** The focused element, described; "body" when focus is on nothing. */
export const focusedName = (page) =>
  page.evaluate(() => {
    const e = document.activeElement;
    if (!e || e === document.body) return 'body';
    const name = e.getAttribute('aria-label') ?? e.textContent.trim().slice(0, 30);
    return `${e.tagName.toLowerCase()}.${[...e.classList].join('.')} "${name}"`;
  });

export const focusIsSomewhere = (page) =>
  eventually(page, () => document.activeElement !== null && document.activeElement !== document.body);
export const focusIn = (page, sel) => eventually(page, (s) => document.activeElement?.closest(s) != null, sel);

// The layers that take keys by taking focus (a help bubble leaves focus where it was).
const FOCUS_LAYERS = '.menu, .dialog, .preset-browser, .value-field';
/**
 * Presses `k` once the layer on top, if one is open, has focus and so takes
 * keys; the checks that follow wait for the state it leads to.
 */
export const press = async (page, k) => {
  await eventually(
    page,
    (sel) => {
      const top = [...document.querySelectorAll(sel)].at(-1);
      return !top || top.contains(document.activeElement);
    },
    FOCUS_LAYERS,
  );
  await page.keyboard.press(k);
};

// The page's value controls: each opens an edit field by Enter.
export const VALUES = [
  { name: 'Input gain', sel: '.level-strip.input .editable-value.gain-value' },
  { name: 'Output gain', sel: '.level-strip.output .editable-value.gain-value' },
  { name: 'Ceiling', sel: '.clip-handle.ceiling .editable-value' },
  { name: 'Clean Below', sel: '.clip-handle.cleanBelow .editable-value' },
  { name: 'Gap', sel: '.gap-value .editable-value' },
  { name: 'Inflate', sel: '.inflate-card .editable-value' },
  { name: 'Dry/Wet', sel: '.mix-card .editable-value' },
  { name: 'Curve', sel: '.curve-value.editable-value' },
];

/** In an ordinary browser, Enter and Escape out of every value field give focus back to its value. */
export async function valueFieldsGiveFocusBack(page, check) {
  for (const v of VALUES) {
    for (const leave of ['Enter', 'Escape']) {
      await page.focus(v.sel);
      await press(page, 'Enter');
      await page.waitForSelector('.value-field:focus');
      await press(page, leave);
      check(
        await focusIn(page, v.sel),
        `${v.name}: ${leave} out of its field gives focus back to the value (focus on ${await focusedName(page)})`,
      );
    }
  }
}

// ---- every state, at both sizes, with axe -------------------------------------------
// Each state is entered from the main screen and left back to it (by Escape
// unless it says otherwise).
const METER_MENU = '.level-strip.input .meter-menu-button';
const openMenu = async (page, button) => {
  await page.click(button);
  await opened(page, '.menu');
};
const chooseScale = async (page, nth) => {
  await openMenu(page, METER_MENU);
  await page.click(`.menu [role="menuitemradio"]:nth-of-type(${nth})`);
};
const openPresets = async (page) => {
  await page.click('.main-header .preset-name');
  await opened(page, '.preset-browser');
  // The browser's own Escape, let go while a dialog or menu of it is open.
  page.presetBrowserKeys = await windowKeyListeners(page);
  await page.click('.preset-item:has-text("My Drums")');
};
const LAYERS = '.menu, .dialog, .preset-browser, .value-field, .help-popover';
// Escape, one step at a time (a layer closes, or focus goes back within it),
// until no layer is open. A help bubble that closed has let go of its keys,
// and the preset browser has its Escape back, before the next Escape.
const escapeAll = async (page) => {
  for (let i = 0; i < 5; i++) {
    const open = await page.$$eval(LAYERS, (l) => l.length);
    if (open === 0) return;
    const bubble = (await page.$('.help-popover')) !== null;
    const browserAlone = open === 1 && (await page.$('.preset-browser')) !== null;
    if (browserAlone && page.presetBrowserKeys !== undefined) {
      await reading(
        () => windowKeyListeners(page),
        (n) => n >= page.presetBrowserKeys,
      );
    }
    const listeners = bubble ? await windowKeyListeners(page, { capture: true }) : 0;
    await page.evaluate(() => (window.__focusBeforeEscape = document.activeElement));
    await press(page, 'Escape');
    await eventually(
      page,
      ([sel, n]) => document.querySelectorAll(sel).length < n || document.activeElement !== window.__focusBeforeEscape,
      [LAYERS, open],
    );
    if (bubble && !(await page.$('.help-popover'))) {
      await reading(
        () => windowKeyListeners(page, { capture: true }),
        (n) => n < listeners,
      );
    }
  }
};
const STATES = [
  { name: 'main screen', enter: async () => {} },
  {
    name: 'a value field',
    enter: async (page) => {
      await page.click(VALUES[0].sel);
      await opened(page, '.value-field');
    },
  },
  {
    name: 'a refused value',
    enter: async (page) => {
      await page.click(VALUES[6].sel);
      await opened(page, '.value-field');
      await page.keyboard.type('abc');
      await press(page, 'Enter');
      await page.waitForSelector('.value-refusal');
    },
  },
  { name: 'the meter display menu', enter: (page) => openMenu(page, METER_MENU) },
  { name: 'the gain-match menu', enter: (page) => openMenu(page, '.level-strip.output .gain-match-button') },
  {
    name: 'the custom loudness reference, refused',
    enter: async (page) => {
      await chooseScale(page, 5);
      await opened(page, '.small-dialog input');
      await page.fill('.small-dialog input', '12');
      await page.waitForSelector('.small-dialog .button.primary:disabled');
    },
  },
  {
    name: 'loudness scale, Soft Clip off, bypassed',
    enter: async (page) => {
      await chooseScale(page, 2);
      await page.waitForSelector('.loudness-bars');
      await page.click('.soft-clip-toggle');
      await page.waitForSelector('.clip-handle.cleanBelow.muted');
      await page.click('.monitor-button.bypass');
      await page.waitForSelector('.monitor-pill.bypass');
      await page.focus('.monitor-button.bypass');
      // Below 1200 px focus on Bypass shows its bubble.
      await eventually(page, () => innerWidth >= 1200 || document.querySelector('.monitor-bubble') !== null);
    },
    leave: async (page) => {
      await page.click('.monitor-button.bypass');
      await page.click('.soft-clip-toggle');
      await chooseScale(page, 1);
      await page.waitForSelector('.loudness-bars', { state: 'detached' });
    },
  },
  {
    name: 'settings with a help bubble',
    enter: async (page) => {
      await page.click('.settings-button');
      await opened(page, '.settings-panel');
      await bubbleOpened(page, '.help-popover', () => page.click('.settings-row:nth-child(1) .help-button'));
    },
  },
  {
    name: 'the support file dialog after a failure',
    enter: async (page) => {
      await page.click('.settings-button');
      await opened(page, '.settings-panel');
      await page.click('.settings-rows > :last-child .button');
      await opened(page, '.support-dialog');
      await page.evaluate(() => window.__fakeDevice.failNext('vantrel.generate_support_file', 'disk full'));
      await page.click('.support-dialog .button.primary');
      await page.waitForSelector('.support-dialog .dialog-error');
    },
  },
  {
    name: 'About',
    enter: async (page) => {
      await page.click('.product-name');
      await opened(page, '.about-dialog');
    },
  },
  {
    name: 'the licences',
    enter: async (page) => {
      await page.click('.product-name');
      await opened(page, '.about-dialog');
      await page.click('.about-body .link-button');
      await page.waitForFunction(() => document.querySelector('.licenses-text')?.value.length > 1000);
    },
  },
  {
    // The active preset shown, with its dimmed previews (Inflate is off).
    name: 'the preset browser',
    enter: async (page) => {
      await page.click('.main-header .preset-name');
      await opened(page, '.preset-browser');
      await page.waitForSelector('.value-preview.dimmed');
    },
  },
  {
    name: 'preset actions',
    enter: async (page) => {
      await openPresets(page);
      await page.click('.actions-button');
      await opened(page, '.actions-menu');
      await page.focus('.actions-menu .menu-item.danger');
    },
  },
  ...['save', 'rename', 'delete'].map((which) => ({
    name: `the ${which} dialog`,
    enter: async (page) => {
      await openPresets(page);
      if (which === 'save') await page.click('.save-current');
      else {
        await page.click('.actions-button');
        await page.click(`.actions-menu .menu-item:nth-child(${which === 'rename' ? 2 : 3})`);
      }
      await opened(page, '.small-dialog');
      if (which === 'delete') await page.focus('.small-dialog .button.danger');
    },
  })),
  {
    name: 'an error notice',
    enter: async (page) => {
      await page.evaluate(() => window.__fakeDevice.backendError('render_failed', 'the renderer failed'));
      await page.waitForSelector('.notice.error');
    },
    leave: async (page) => {
      await page.click('.notice.error .notice-close');
      await page.waitForSelector('.notice.error', { state: 'detached' });
    },
  },
];

/** axe over every state, at both sizes, in `locale`; returns how many states it checked. */
export async function axeEveryState({ open, check }, locale) {
  const page = await open({ language: locale, userPresets: [['user:1', 'My Drums']] });
  let runs = 0;
  const verdict = async (p, what) => {
    const found = await axeViolations(p);
    runs++;
    check(found.length === 0, `[${locale}] ${what}: no WCAG A/AA violation (${found.join(' | ')})`);
  };
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    await settled(page, '.main-layer');
    for (const state of STATES) {
      const reached = await state.enter(page).then(
        () => null,
        (e) => e.message.split('\n')[0],
      );
      if (reached === null) await verdict(page, `${width}x${height} ${state.name}`);
      else check(false, `[${locale}] ${width}x${height} ${state.name} is reached (${reached})`);
      await (state.leave ?? escapeAll)(page).catch(() => {});
      await escapeAll(page);
      await page.waitForSelector('.main-layer:not([inert])');
    }
  }
  check(page.errors.length === 0, `[${locale}] no page errors over the states (${page.errors})`);
  await page.close();
  // The first-start question and a lost connection cover the page on their own.
  for (const [name, config] of [
    ['the first-start question', { consent: null }],
    ['a lost connection', { browserBridge: true }],
  ]) {
    const p = await open({ language: locale, ...config });
    if (config.browserBridge) {
      await p.evaluate(() => window.__fakeDevice.loseConnection(1006, ''));
      await p.waitForSelector('.connection-lost');
    }
    for (const [width, height] of SIZES) {
      await p.setViewportSize({ width, height });
      await settled(p, '.main-layer, .consent-dialog, .connection-lost');
      await verdict(p, `${width}x${height} ${name}`);
    }
    await p.close();
  }
  return runs;
}

// ---- by keys alone ---------------------------------------------------------------
/**
 * A walk by keys alone over the main screen and what it opens, at `size`:
 * after every key focus is somewhere, and where each step says it is.
 */
export async function keyboardWalk({ open, check }, [width, height]) {
  const at = `${width}x${height}`;
  const page = await open({ userPresets: [['user:1', 'My Drums']] });
  await page.setViewportSize({ width, height });
  await settled(page, '.main-layer');
  const lost = [];
  const key = async (k, what) => {
    await press(page, k);
    if (!(await focusIsSomewhere(page))) lost.push(`${what} (${k})`);
  };
  const focusAt = async (sel, what) =>
    check(await focusIn(page, sel), `${at} ${what} (focus on ${await focusedName(page)})`);

  // Over the main screen by Tab, now and then back a stop (short of its end,
  // where Tab leaves the page for the browser's own controls).
  await page.focus('.logo-mark');
  const stops = await page.$$eval('.main-layer :is(button, input, select, [tabindex="0"])', (l) => l.length);
  for (let i = 0; i < stops; i++) await key(i % 3 === 2 ? 'Shift+Tab' : 'Tab', `stop ${i} of the main screen`);

  // The meter display and gain-match menus: reached by Tab, kept by Tab,
  // Shift+Tab, Home and End; Escape closes and gives focus back.
  for (const button of [METER_MENU, '.level-strip.output .gain-match-button']) {
    const reached = await page.evaluate((b) => {
      const el = document.querySelector(b);
      return el !== null && el.getBoundingClientRect().width > 0;
    }, button);
    check(reached, `${at} ${button} is there to be reached by Tab`);
    if (!reached) continue;
    await page.focus(button);
    await key('Enter', `${button} opens its menu`);
    await focusAt('.menu', `${button}: Enter puts focus in its menu`);
    const inside = [];
    for (const k of ['Tab', 'Tab', 'Shift+Tab', 'Tab', 'End', 'Home', 'Shift+Tab']) {
      await key(k, `${k} in the menu of ${button}`);
      inside.push(await page.evaluate(() => document.activeElement?.closest('.menu') != null));
    }
    check(inside.every(Boolean), `${at} ${button}: Tab, Shift+Tab, Home and End keep focus in the menu (${inside})`);
    const entry = (which) =>
      page.evaluate((which) => {
        const items = [...document.querySelectorAll('.menu [role^="menuitem"]:not([aria-disabled="true"])')];
        return items.length > 1 && document.activeElement === items.at(which);
      }, which);
    if (button === METER_MENU) {
      await key('End', 'End in the menu');
      const last = await entry(-1);
      await key('Home', 'Home in the menu');
      check(last && (await entry(0)), `${at} ${button}: End goes to the last entry, Home to the first`);
    }
    await key('Escape', `Escape in the menu of ${button}`);
    check(!(await page.$('.menu')), `${at} ${button}: Escape closes the menu`);
    await focusAt(button, `${button}: Escape gives focus back to the button`);
  }

  // The preset browser: focus comes into it and goes back on Escape; the
  // list says which preset is active.
  await page.focus('.main-header .preset-name');
  await key('Enter', 'the preset name opens the browser');
  await page.waitForSelector('.preset-browser');
  await focusAt('.preset-browser', 'opening the preset browser puts focus in it');
  const current = await page.$$eval('.preset-item[aria-current="true"] .item-name', (l) => l.map((e) => e.textContent));
  check(
    current.length === 1 && current[0] === 'Default Preset',
    `${at} the preset list marks the active preset as current (${current})`,
  );
  await key('Tab', 'Tab in the preset browser');
  await key('Escape', 'Escape closes the preset browser');
  await focusAt('.main-header .preset-name', 'closing the preset browser gives focus back to the preset name');

  // About, the licences and Back.
  await page.focus('.logo-mark');
  await key('Enter', 'the logo opens About');
  await opened(page, '.about-dialog');
  await page.focus('.about-body .link-button');
  await key('Enter', 'the licences link');
  await focusAt('.about-dialog .licenses-text', 'the licences take focus on their text');
  await page.focus('.licenses-body .button');
  await key('Enter', 'Back from the licences');
  await focusAt('.about-body .link-button', 'Back from the licences gives focus to their link');
  await key('Escape', 'Escape closes About');
  await focusAt('.logo-mark', 'closing About gives focus back to the logo');

  // Settings: a radio group is one Tab stop and takes arrows; a failing
  // support file keeps focus in its dialog.
  await page.focus('.settings-button');
  await key('Enter', 'Settings');
  await opened(page, '.settings-panel');
  const group = '.settings-rows .segments:has([role="radio"]:nth-child(3))';
  const chosen = () => page.$eval(`${group} [aria-checked="true"]`, (e) => e.textContent);
  const before = await chosen();
  await page.focus(`${group} [aria-checked="true"]`);
  await key('ArrowRight', 'an arrow in a radio group');
  const after = await reading(chosen, (t) => t !== before);
  check(
    after !== before,
    `${at} an arrow key chooses the next option of a settings radio group (${before} -> ${after})`,
  );
  await focusAt(`${group} [aria-checked="true"]`, 'focus follows the chosen option');
  const tabStops = await page.$eval(
    group,
    (g) => [...g.querySelectorAll('[role="radio"]')].filter((r) => r.tabIndex >= 0).length,
  );
  check(tabStops === 1, `${at} a settings radio group is one Tab stop (${tabStops})`);
  await key('ArrowLeft', 'an arrow back in a radio group');
  await page.focus('.settings-rows > :last-child .button');
  await key('Enter', 'the support file button');
  await opened(page, '.support-dialog');
  await page.evaluate(() => {
    window.__fakeDevice.setLatency(200);
    window.__fakeDevice.failNext('vantrel.generate_support_file', 'disk full');
  });
  await page.focus('.support-dialog .button.primary');
  await key('Enter', 'Generate');
  await page.waitForSelector('.support-dialog .dialog-error');
  await page.evaluate(() => window.__fakeDevice.setLatency(2));
  await focusAt('.support-dialog', 'a failing support file leaves focus in its dialog');
  await key('Escape', 'Escape closes the support dialog');
  await key('Escape', 'Escape closes Settings');

  // An error notice's close button.
  await page.focus('.level-strip.input .gain-knob');
  await page.evaluate(() => window.__fakeDevice.backendError('render_failed', 'the renderer failed'));
  await page.waitForSelector('.notice.error .notice-close');
  await page.focus('.notice.error .notice-close');
  await key('Enter', "the notice's close button");
  await page.waitForSelector('.notice.error', { state: 'detached' });
  await focusAt('.level-strip.input .gain-knob', 'closing an error notice gives focus back to where it came from');

  // Below 1200 px the Bypass bubble goes with Escape, and focus stays.
  if (width < 1200) {
    // The bubble takes Escape once its listener is on the window.
    const letGo = await bubbleOpened(page, '.monitor-bubble', () => page.focus('.monitor-button.bypass'), {
      capture: false,
    });
    await key('Escape', 'Escape on Bypass');
    check(
      await eventually(page, () => !document.querySelector('.monitor-bubble')),
      `${at} Escape dismisses the Bypass bubble`,
    );
    await letGo();
    await focusAt('.monitor-button.bypass', 'focus stays on Bypass after its bubble goes');
  }

  // The meter menu opened by a right click, and its Custom dialog, give
  // focus to the menu button when they close (the press left it nowhere).
  for (const after of [['Escape'], ['End', 'ArrowUp', 'Enter', 'Escape']]) {
    await page.click('.level-strip.input .strip-meter-area', { button: 'right' });
    await opened(page, '.menu');
    for (const k of after) await press(page, k);
    check(
      await focusIn(page, METER_MENU),
      `${at} the right-click meter menu, ${after.join(', ')}: focus on its button (focus on ${await focusedName(page)})`,
    );
  }

  // A Bypass bubble shown by the pointer goes with Escape wherever focus is.
  if (width < 1200) {
    await page.focus('.settings-button');
    const letGo = await bubbleOpened(page, '.monitor-bubble', () => page.hover('.monitor-button.bypass'), {
      capture: false,
    });
    await press(page, 'Escape');
    check(
      await eventually(page, () => !document.querySelector('.monitor-bubble')),
      `${at} Escape dismisses a Bypass bubble shown by hovering, focus elsewhere`,
    );
    await letGo();
    await page.mouse.move(1, 1);
  }

  check(lost.length === 0, `${at} focus never falls to the body by keys (fell after: ${lost.join('; ') || 'nothing'})`);
  check(page.errors.length === 0, `${at} no page errors (${page.errors})`);
  await page.close();

  // The first-start question answered by keys.
  const consent = await open({ consent: null });
  await consent.setViewportSize({ width, height });
  await opened(consent, '.consent-dialog');
  await press(consent, 'Enter');
  await consent.waitForSelector('.consent-dialog', { state: 'detached' });
  check(
    await focusIsSomewhere(consent),
    `${at} answering the first-start question leaves focus on the page (focus on ${await focusedName(consent)})`,
  );
  await consent.close();
}

// ---- what a screen reader hears, what keys do in an ordinary browser -------------------
/**
 * In an ordinary browser (no host window): Space presses, a value field left
 * by Enter or Escape gives focus back to its value; every value is announced
 * with its number; typed values take the locale's decimal comma and round as
 * the plug-in does; focus rings are not cut off.
 */
export async function browserRoad({ open, check }) {
  const page = await open({ browserBridge: true, language: 'de' });
  const commandsOf = (type) => page.evaluate((t) => window.__fakeDevice.commands(t), type);

  // Each value is named by its parameter alone and says the number it shows
  // as its value: the handles' are sliders, the others spin buttons.
  const named = await page.$$eval(VALUES.map((v) => v.sel).join(', '), (els) =>
    els.map((e) => ({
      role: e.getAttribute('role'),
      name: e.getAttribute('aria-label') ?? '',
      shown: e.textContent.trim(),
      now: e.getAttribute('aria-valuenow'),
    })),
  );
  check(
    named.length === 8 &&
      named.every(
        (n) =>
          ['slider', 'spinbutton'].includes(n.role) && n.now !== null && n.name !== '' && !n.name.includes(n.shown),
      ),
    `every value is announced with its name and number (${named.map((n) => `${n.role} "${n.name}" ${n.now ?? ''}`).join(', ')})`,
  );

  // A handle's value is a slider: an arrow moves it one shown step.
  await page.focus(VALUES[2].sel);
  await press(page, 'ArrowDown');
  const stepped = await reading(
    () => page.$eval(VALUES[2].sel, (e) => [e.textContent.trim(), e.getAttribute('aria-valuetext')]),
    ([t]) => t === '-0.1dB',
  );
  check(
    stepped[0] === '-0.1dB' && stepped[1] === '-0.1 dB',
    `Ceiling: ArrowDown on its value moves it a tenth of a dB (${stepped})`,
  );
  await press(page, 'ArrowUp');

  await valueFieldsGiveFocusBack(page, check);

  // Typed values: the German decimal comma, and the plug-in's rounding of halves.
  const typed = [
    { v: VALUES[2], text: '-3,5', shows: '-3.5dB' },
    { v: VALUES[6], text: '87,5', shows: '88%' },
    { v: VALUES[0], text: '0,25', shows: '+0.2dB', valueText: '0.2 dB' },
    { v: VALUES[6], text: '50,5', shows: '50%', valueText: '50 %' },
    { v: VALUES[7], text: '-37,5', shows: '-38', valueText: '-38', now: '-38' },
    { v: VALUES[0], text: '-0,04', shows: '-0.0dB', valueText: '-0.0 dB' },
    { v: VALUES[2], text: '-10', shows: '-10.0dB' },
  ];
  for (const c of typed) {
    await page.focus(c.v.sel);
    await press(page, 'Enter');
    await page.waitForSelector('.value-field:focus');
    await page.keyboard.press('Control+A');
    await page.keyboard.type(c.text);
    await press(page, 'Enter');
    const shown = await reading(
      () => page.$eval(c.v.sel, (e) => e.textContent.trim()).catch(() => 'gone'),
      (t) => t === c.shows,
    );
    check(shown === c.shows, `${c.v.name}: "${c.text}" typed in German shows ${c.shows} (${shown})`);
    // Left by Enter, the field gives focus back to its value.
    await focusIn(page, c.v.sel);
    if (c.valueText) {
      const control =
        c.v.name === 'Curve'
          ? '.curve-dock .slider'
          : c.v.name === 'Dry/Wet'
            ? '.mix-card .slider'
            : '.level-strip.input .gain-knob';
      const aria = await page.$eval(control, (e) => [
        e.getAttribute('aria-valuetext'),
        e.getAttribute('aria-valuenow'),
      ]);
      check(
        aria[0] === c.valueText && (c.now === undefined || aria[1] === c.now),
        `${c.v.name}: "${c.text}" announces ${c.valueText} (${aria.join(', now ')})`,
      );
    }
  }
  // Clean Below announces the Ceiling as its top, as far as its keys go.
  const cleanMax = await page.$eval(VALUES[3].sel, (e) => e.getAttribute('aria-valuemax'));
  check(cleanMax === '-10', `Clean Below announces the Ceiling (-10 dB) as its maximum (${cleanMax})`);
  // A field starts with the number as shown.
  await page.focus(VALUES[2].sel);
  await press(page, 'Enter');
  await opened(page, '.value-field');
  const prefill = await page.$eval('.value-field', (e) => e.value);
  check(prefill === '-10.0', `a field starts with the number as the value shows it (${prefill})`);
  await press(page, 'Escape');
  await focusIn(page, VALUES[2].sel);

  // A text without a number is refused, with the reason, and the field stays.
  await page.focus(VALUES[5].sel);
  await press(page, 'Enter');
  await opened(page, '.value-field');
  await page.keyboard.type('viel');
  await press(page, 'Enter');
  await eventually(page, () => document.querySelector('.value-refusal') !== null);
  const refusal = await page.$eval('.value-refusal', (e) => e.textContent).catch(() => null);
  check(
    refusal === 'Geben Sie eine Zahl ein.' && (await page.$('.value-field:focus')) !== null,
    `a text without a number is refused with the reason, the field kept (${refusal})`,
  );
  await press(page, 'Escape');
  await focusIn(page, VALUES[5].sel);

  // The custom loudness reference takes "-14,5" and says why it refuses "12".
  await page.focus(METER_MENU);
  await press(page, 'Enter');
  await page.focus('.menu [role="menuitemradio"]:nth-of-type(5)');
  await press(page, 'Enter');
  await opened(page, '.small-dialog input');
  await page.fill('.small-dialog input', '12');
  const why = await page.$eval(
    '.small-dialog input',
    (i) => document.getElementById(i.getAttribute('aria-describedby'))?.textContent ?? '',
  );
  check(why.includes('−36') && why.includes('0'), `the custom reference says why it refuses 12 (${why})`);
  // A number field refuses the comma outright: a failure to fill is the check's to report.
  await page.fill('.small-dialog input', '-14,5', { timeout: 2000 }).catch(() => {});
  await page.click('.small-dialog .button.primary:not(:disabled)', { timeout: 10000 }).catch(() => {});
  const stored = await reading(
    () => commandsOf('vantrel.set_loudness_reference'),
    (l) => l.length > 0,
  );
  check(
    stored.at(-1)?.loudness_reference === -14.5,
    `"-14,5" sets the reference to -14.5 LUFS (${JSON.stringify(stored.at(-1))})`,
  );
  await escapeAll(page);

  // Space presses buttons and switches in a browser.
  const spaced = [
    { sel: '.monitor-button.delta', sent: 'vantrel.set_monitor_mode' },
    { sel: '.inflate-card .toggle', sent: 'core.param_edit.end' },
    { sel: '.clip-link-button', sent: 'vantrel.set_clip_bounds_link' },
  ];
  for (const s of spaced) {
    const before = (await commandsOf(s.sent)).length;
    await page.focus(s.sel);
    await press(page, 'Space');
    const after = await reading(
      () => commandsOf(s.sent).then((l) => l.length),
      (n) => n > before,
    );
    check(after > before, `Space on ${s.sel} presses it in a browser (${s.sent}: ${before} -> ${after})`);
  }
  await page.focus('.settings-button');
  await press(page, 'Space');
  check(
    await eventually(page, () => document.querySelector('.settings-panel') !== null),
    'Space on Settings opens it in a browser',
  );
  await escapeAll(page);

  // The name field's placeholder (a pseudo-element, which axe does not
  // read) stands out from the field by 4.5:1.
  await page.click('.main-header .preset-name');
  await opened(page, '.preset-browser');
  await page.click('.save-current');
  await opened(page, '.small-dialog .text-field');
  const placeholder = await page.$eval('.small-dialog .text-field', (e) => {
    const rgb = (c) => c.match(/[\d.]+/g).map(Number);
    const lum = ([r, g, b]) =>
      [r, g, b]
        .map((v) => v / 255)
        .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
        .reduce((s, v, i) => s + v * [0.2126, 0.7152, 0.0722][i], 0);
    const text = rgb(getComputedStyle(e, '::placeholder').color);
    const opacity = Number(getComputedStyle(e, '::placeholder').opacity);
    const back = rgb(getComputedStyle(e).backgroundColor);
    const seen = text.slice(0, 3).map((v, i) => v * opacity + back[i] * (1 - opacity));
    const [hi, lo] = [lum(seen), lum(back)].sort((a, b) => b - a);
    return (hi + 0.05) / (lo + 0.05);
  });
  check(placeholder >= 4.5, `the preset name placeholder has a contrast of 4.5:1 or more (${placeholder.toFixed(2)})`);
  await escapeAll(page);

  // Focus rings are drawn whole: no ancestor cuts them off.
  for (const sel of [
    '.logo-mark',
    METER_MENU,
    '.level-strip.output .meter-menu-button',
    '.level-strip.input .peak-readout',
  ]) {
    await page.focus(sel);
    await press(page, 'Shift+Tab');
    await press(page, 'Tab');
    const cut = await page.$eval(sel, (e) => {
      const s = getComputedStyle(e);
      const grow = parseFloat(s.outlineWidth) + parseFloat(s.outlineOffset);
      const r = e.getBoundingClientRect();
      const ring = { l: r.left - grow, t: r.top - grow, r: r.right + grow, b: r.bottom + grow };
      const cutBy = [];
      for (let a = e.parentElement; a; a = a.parentElement) {
        const st = getComputedStyle(a);
        if (st.overflowX === 'visible' && st.overflowY === 'visible') continue;
        const b = a.getBoundingClientRect();
        if (ring.l < b.left - 0.5 || ring.t < b.top - 0.5 || ring.r > b.right + 0.5 || ring.b > b.bottom + 0.5)
          cutBy.push(a.className || a.tagName);
      }
      return { style: s.outlineStyle, cutBy };
    });
    check(
      cut.style !== 'none' && cut.cutBy.length === 0,
      `${sel}: its focus ring is drawn whole (${cut.style}, cut by ${cut.cutBy.join(', ') || 'nothing'})`,
    );
  }
  check(page.errors.length === 0, `no page errors in the browser road (${page.errors})`);
  await page.close();
}
