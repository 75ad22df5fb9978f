// The editor's link to the plug-in under delay, stalls and drops: `clap_host
// edit` runs the shipped plug-in, headless Chromium opens its page through a
// fault-injecting TCP proxy (faultProxy.mjs) in front of the GUI bridge, and
// the host's report gives the plug-in's view. A half-open link is told on
// the page and a reload gets in; a reset mid-drag ends the drag's gestures;
// preset steps and a save made after a drag under delay act after it; two
// quick clicks end on the last; a reset during a save is recovered from
// without a reload, and saving again makes no second preset; a change made
// right after a preset step while replies are held marks the preset changed,
// and the monitor read anew as the page shows again undoes no press held.
//
// usage: node edit_browser_link.mjs <clap_host> <plugin.clap> <web-interface.zip>
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { checks, chromium, chromiumArgs, mainScreen, opened, reading, sleep, startHost, testArguments } from './editHost.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const { startFaultProxy } = await import(pathToFileURL(join(here, 'faultProxy.mjs')).href);
const { host, plugin, archive, chromiumPath } = testArguments(import.meta.url);
const { check, fail, finish } = checks('edit-mode link test');

let gestures = { begun: 0, ended: 0 };
const hostRun = startHost(host, ['edit', plugin, '--page', archive, '--report'], (line) => {
  try {
    const record = JSON.parse(line);
    if (record.gestures) gestures = record.gestures;
  } catch {
    console.log(`  host: ${line}`);
  }
});
// Whether `predicate` comes to hold within the bound; a read that fails (the link is down) is a no.
const waitFor = (predicate) =>
  reading(async () => {
    try {
      return await predicate();
    } catch {
      return false;
    }
  }, Boolean);

// Every file under `folder` (but the browser's own) whose text includes `needle`.
function filesWith(folder, needle) {
  const found = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      if (name === 'chromium') continue;
      const path = join(dir, name);
      const stat = statSync(path, { throwIfNoEntry: false });
      if (stat?.isDirectory()) walk(path);
      else if (stat?.isFile() && stat.size < 1 << 20 && readFileSync(path, 'utf8').includes(needle)) found.push(path);
    }
  };
  walk(folder);
  return found;
}

const launching = chromium.launchPersistentContext(join(hostRun.home, 'chromium'), {
  executablePath: chromiumPath,
  headless: true,
  viewport: { width: 1151, height: 658 },
  // The page's policy names the bridge's own port; the proxy has another.
  bypassCSP: true,
  args: ['--headless', ...chromiumArgs],
});
launching.catch(() => {});
let context;
let proxy;
try {
  const { line: address } = await hostRun.address();
  const bridgePort = Number(/#bridge=(\d+)/.exec(address)[1]);
  proxy = await startFaultProxy(bridgePort);
  const viaProxy = address.replace(/#bridge=\d+/, `#bridge=${proxy.port}`);

  context = await launching;
  const page = await context.newPage();
  // The page's last focus moves, keys and inputs: told when a save does not land.
  await page.addInitScript(() => {
    const trail = (window.__trail = []);
    const start = performance.now();
    const name = (e) => (e?.tagName ? `${e.tagName.toLowerCase()}.${String(e.className).trim().split(/\s+/).join('.')}` : String(e));
    const note = (what) => trail.push(`${Math.round(performance.now() - start)} ${what}`) > 40 && trail.shift();
    addEventListener('focusin', (e) => note(`focus ${name(e.target)}`), true);
    addEventListener('keydown', (e) => note(`key ${e.key} on ${name(e.target)}`), true);
    addEventListener('input', (e) => note(`input ${JSON.stringify(e.target.value)}`), true);
  });
  await page.goto(viaProxy);
  check(await mainScreen(page), 'the page starts through the proxy');

  // The plug-in's own answer to a device command, asked by the page.
  const device = (type) =>
    page.evaluate(
      (command) => window.invoke('execute_device_command', { request: { command } }).then((r) => r.result),
      { type },
    );
  const lostShown = () => page.$('.connection-lost').then((e) => e !== null);
  const live = async () => !(await lostShown()) && (await page.$('.main-header')) !== null;
  const center = (sel) =>
    page.$eval(sel, (e) => {
      const r = e.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    });
  // The value `read` gives once it has stayed the same for a second (the
  // longest round trip through the proxy is 600 ms), or undefined when it
  // does not settle within 30 s.
  const settled = async (read) => {
    let value = JSON.stringify(await read());
    let since = Date.now();
    for (const until = Date.now() + 30000; Date.now() < until; ) {
      await new Promise((r) => setTimeout(r, 50));
      const now = JSON.stringify(await read());
      if (now !== value) [value, since] = [now, Date.now()];
      else if (Date.now() - since > 1000) return JSON.parse(value);
    }
    return undefined;
  };
  // The plug-in's active preset once `arrived` holds of it (the last command
  // queued has landed: everything queued before it has landed too), or
  // undefined when it never does.
  const activeWhen = async (arrived) => {
    let active;
    const landed = await waitFor(async () => arrived((active = await device('vantrel.get_active_preset'))));
    return landed ? active : undefined;
  };
  // Why a save has not landed: whether it lands (`landed`) within 10 s
  // more, what the page shows and its last focus moves, keys and inputs.
  const whyNotSaved = async (landed) => {
    const later = await waitFor(landed);
    const shown = await page
      .evaluate(() => ({
        dialog: document.querySelector('.small-dialog .text-field')?.value ?? null,
        focus: document.activeElement?.className ?? null,
        told: [...document.querySelectorAll('.notice, [role="alertdialog"]')].map((e) => e.textContent.trim()),
        trail: window.__trail.join('; '),
      }))
      .catch((e) => String(e));
    return `${later ? 'landed later' : 'never landed'}; ${JSON.stringify(shown)}`;
  };
  // The catalog's preset `steps` Next steps after the active one.
  const stepsAhead = async (steps) => {
    const { presets } = await device('vantrel.list_presets');
    const active = (await device('vantrel.get_active_preset')).preset_id;
    const at = presets.findIndex((p) => p.id === active);
    return presets[(at + steps) % presets.length];
  };
  // The name the page's header shows for the active preset.
  const shownPreset = () => page.$eval('.main-header .preset-name', (e) => e.textContent.trim());
  // Clicks `sel`, then again `ms` later, timed in the page.
  const clickTwice = (first, second, ms) =>
    page.evaluate(
      ([a, b, gap]) =>
        new Promise((resolve) => {
          document.querySelector(a).click();
          setTimeout(() => {
            document.querySelector(b).click();
            resolve();
          }, gap);
        }),
      [first, second, ms],
    );
  const dragCeiling = async (px) => {
    const c = await center('.clip-handle.ceiling');
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    for (let i = 1; i <= px; i++) await page.mouse.move(c.x, c.y + i);
    await page.mouse.up();
  };

  // Runs `scenario`, which holds the plug-in's replies a while, until the
  // link outlives it: on a loaded machine the hold and the actions inside it
  // can pass the page's bound for a silent link, the page reconnects, and
  // what the scenario checks no longer applies. At most three runs; answers
  // the last one's result.
  const keepingLink = async (scenario) => {
    let result;
    for (let run = 1; run <= 3; run++) {
      const connections = proxy.connections();
      result = await scenario();
      if (proxy.connections() === connections) break;
      console.log(`  (run ${run}: the link was lost while replies were held; the page reconnected)`);
      proxy.delay(0, 0);
      proxy.resume();
      await waitFor(live);
      // What the lost link told is dismissed before the next run.
      for (let n = 0; n < 5 && (await page.$('.notice-close')); n++) await page.click('.notice-close').catch(() => {});
    }
    return result;
  };

  // Each part starts from a live page (reloaded when an earlier part left it
  // lost), so that each tells its own result; the proxy passes everything again after it.
  const part = async (name, body) => {
    try {
      if (!(await live())) {
        await page.reload();
        await mainScreen(page);
      }
      await body();
    } catch (e) {
      fail(`${name}: ${e?.stack ?? e}`);
    } finally {
      proxy.delay(0, 0);
      proxy.resume();
      await page.keyboard.press('Escape').catch(() => {});
      await page.keyboard.press('Escape').catch(() => {});
    }
  };

  // ---- a reset mid-drag ends the drag's gestures --------------------------------
  await part('reset mid-drag', async () => {
    const c = await center('.clip-handle.ceiling');
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(c.x, c.y + i);
    check(await waitFor(() => gestures.begun > gestures.ended), `the drag's gesture is open in the plug-in (${JSON.stringify(gestures)})`);
    const open = { ...gestures };
    proxy.reset();
    // The page may be back, the button still down, and have begun anew before the report shows the ends.
    check(await waitFor(() => gestures.ended >= open.begun), `a reset mid-drag ends every gesture it began (${JSON.stringify(gestures)})`);
    await page.mouse.up();
    check(await waitFor(live), 'the page reconnects by itself after the reset');
    check(await waitFor(() => gestures.begun === gestures.ended), `and no gesture is left open or ended twice (${JSON.stringify(gestures)})`);
  });

  // ---- a drag held down across a reset and the reconnection -----------------------
  // The reconnected page goes on with the drag as a gesture of its own
  // connection: what the plug-in ends for the lost one is not ended twice.
  await part('drag held across a reconnection', async () => {
    const c = await center('.clip-handle.ceiling');
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(c.x, c.y + i);
    check(await waitFor(() => gestures.begun > gestures.ended), `the drag's gesture is open in the plug-in (${JSON.stringify(gestures)})`);
    const open = { ...gestures };
    proxy.reset();
    check(await waitFor(live), 'the page reconnects while the button is still down');
    for (let i = 11; i <= 20; i++) await page.mouse.move(c.x, c.y + i);
    check(await waitFor(() => gestures.begun > open.begun), `the drag goes on under a begin on the new connection (${JSON.stringify(gestures)})`);
    await page.mouse.up();
    check(await waitFor(() => gestures.begun === gestures.ended && gestures.begun > open.begun), `the release ends it, and nothing is ended twice (${JSON.stringify(gestures)})`);
  });

  // ---- two quick clicks end on the last ---------------------------------------
  await part('quick clicks', async () => {
    proxy.delay(50, 300);
    const link = '.clip-link-button';
    const linked = async () => (await device('vantrel.get_clip_bounds_link')).linked;
    const before = await linked();
    await clickTwice(link, link, 80);
    const pressed = () => page.$eval(link, (e) => e.getAttribute('aria-pressed'));
    const after = await settled(async () => [await linked(), await pressed()]);
    check(after?.[0] === before && after?.[1] === String(before), `Link clicked twice 80 ms apart ends as it began (linked ${before}; plug-in, page: ${after})`);

    await page.click('.settings-button');
    await opened(page, '.settings-panel');
    const segments = '.settings-panel .segments[aria-label="Strict Ceiling"]';
    const segment = (label) => `${segments} .segment:has-text("${label}")`;
    const nth = async (label) => `${segments} .segment:nth-child(${(await page.$$eval(`${segments} .segment`, (els) => els.map((e) => e.textContent.trim()))).indexOf(label) + 1})`;
    const strict = async () => (await device('vantrel.get_oversampling')).state.strict_ceiling;
    await page.click(segment('Hard Clip'));
    check(await waitFor(async () => (await strict()) === 'hard_clip'), 'Strict Ceiling set to Hard Clip');
    await clickTwice(await nth('Limiter'), await nth('Hard Clip'), 30);
    const shown = () => page.$eval(`${segment('Hard Clip')}`, (e) => e.getAttribute('aria-checked'));
    const ended = await settled(async () => [await strict(), await shown()]);
    check(ended?.[0] === 'hard_clip' && ended?.[1] === 'true', `Limiter then Hard Clip 30 ms later ends on Hard Clip (plug-in, page: ${ended})`);
  });

  // ---- steps and a save after a drag under delay act after it -----------------
  await part('order under delay', async () => {
    const target = await stepsAhead(7);
    proxy.delay(50, 300);
    for (let i = 0; i < 5; i++) await page.click('.preset-step[aria-label="Next preset"]');
    await dragCeiling(30);
    for (let i = 0; i < 2; i++) await page.click('.preset-step[aria-label="Next preset"]');
    // The page has the last step's reply once it shows the target: its outbox is empty.
    const stepped = await activeWhen(async (a) => a.preset_id === target.id && (await shownPreset()) === target.name);
    check(stepped?.dirty === false, `steps after a drag recall the preset's own values (${target.id}: ${JSON.stringify(stepped)})`);

    await dragCeiling(20);
    await page.click('.main-header .preset-name');
    await opened(page, '.preset-browser');
    await page.click('.save-current');
    await page.fill('.small-dialog .text-field', 'Order');
    await page.keyboard.press('Enter');
    const saved = await activeWhen(async (a) => a.name === 'Order' && (await shownPreset()) === 'Order');
    check(saved?.name === 'Order' && saved?.dirty === false, `a save after a drag stores the drag's values (${saved ? JSON.stringify(saved) : await whyNotSaved(async () => (await device('vantrel.get_active_preset')).name === 'Order')})`);
  });

  // ---- a reset during a save: recovered without a reload, no second preset ----
  await part('reset during a save', async () => {
    await page.click('.main-header .preset-name');
    await opened(page, '.preset-browser');
    await page.waitForSelector('.preset-item:has-text("Order")');
    proxy.stall('down');
    await page.click('.save-current');
    await page.fill('.small-dialog .text-field', 'Alpha');
    await page.keyboard.press('Enter');
    const reached = await waitFor(() => filesWith(hostRun.home, '"Alpha"').length > 0);
    check(reached, `the save reached the plug-in while its reply is held${reached ? '' : ` (${await whyNotSaved(() => filesWith(hostRun.home, '"Alpha"').length > 0)})`}`);
    proxy.reset();
    proxy.resume();
    check(await waitFor(live), 'the page recovers from the reset without a reload');
    await page.click('.save-current');
    await page.fill('.small-dialog .text-field', 'Alpha');
    await page.keyboard.press('Enter');
    const alphas = async () => (await device('vantrel.list_presets')).presets.filter((p) => p.name === 'Alpha').length;
    check(await waitFor(async () => (await page.$$('.preset-item:has-text("Alpha")')).length === 1 && (await alphas()) === 1), `saving again after the lost reply makes no second "Alpha" (${await alphas()})`);
  });

  // ---- a change made while earlier replies are held back marks the preset changed ----
  // Right after a preset step, each value a preset recalls is changed from
  // its own kind of control while the plug-in's replies are held, as a busy
  // machine holds them: the change leaves the page only once the commands
  // before it are answered. The page's own reading of the active preset
  // must come after the change it made, so the header says "changed" as the
  // plug-in does, and the control keeps the user's value.
  await part('a change while replies are held', async () => {
    const markShown = async () => (await page.$('.main-header .dirty-mark')) !== null;
    const text = (sel) => () => page.$eval(sel, (e) => e.textContent.trim());
    const attribute = (sel, name) => () => page.$eval(sel, (e, n) => e.getAttribute(n), name);
    const typeInto = async (sel, value) => {
      await page.click(sel);
      await page.waitForSelector('.value-field:focus');
      await page.fill('.value-field', value);
      await page.keyboard.press('Enter');
    };
    const CHANGES = [
      { control: 'the Inflate switch', shown: attribute('.inflate-card .toggle', 'aria-checked'), act: () => page.click('.inflate-card .toggle') },
      { control: 'the Soft Clip switch', shown: attribute('.soft-clip-toggle', 'aria-checked'), act: () => page.click('.soft-clip-toggle') },
      {
        control: 'the Inflate amount typed',
        shown: text('.inflate-card .card-value'),
        act: async () => typeInto('.inflate-card .card-value', parseFloat(await text('.inflate-card .card-value')()) > 50 ? '20' : '80'),
      },
      {
        control: 'the Mix slider by keys',
        shown: attribute('.mix-card .slider', 'aria-valuenow'),
        act: async () => {
          const now = Number(await attribute('.mix-card .slider', 'aria-valuenow')());
          await page.focus('.mix-card .slider');
          await page.keyboard.press(now > 50 ? 'PageDown' : 'PageUp');
        },
      },
      { control: 'the Ceiling handle dragged', shown: text('.clip-handle.ceiling .editable-value'), act: () => dragCeiling(20) },
      {
        control: 'the clip bounds gap typed',
        shown: text('.gap-value .editable-value'),
        act: async () => typeInto('.gap-value .editable-value', parseFloat(await text('.gap-value .editable-value')()) > 6 ? '3' : '9'),
      },
    ];
    for (const { control, shown, act } of CHANGES) {
      const { loaded, before, after } = await keepingLink(async () => {
        await page.click('.preset-step[aria-label="Next preset"]');
        const loaded = await settled(async () => [await shownPreset(), await markShown(), (await device('vantrel.get_active_preset')).dirty]);
        if (loaded?.[1] !== false || loaded?.[2] !== false) return { loaded };
        const before = await shown();
        proxy.stall('down');
        await act();
        // The page's re-reading of the active preset is due 150 ms after a change.
        await sleep(1000);
        proxy.resume();
        return { loaded, before, after: await settled(async () => [await shown(), await markShown(), (await device('vantrel.get_active_preset')).dirty]) };
      });
      if (loaded?.[1] !== false || loaded?.[2] !== false) {
        check(false, `a preset step leaves the preset unchanged before ${control} (name, mark, plug-in: ${loaded})`);
        continue;
      }
      check(
        after !== undefined && after[0] !== before && after[1] && after[2],
        `${control} changed right after a step, while replies are held, stays changed and marks the preset changed (before ${before}; shown, mark, plug-in: ${after})`,
      );
    }

    // The monitor is read anew as the page shows again. Made after a change
    // of a value and a press of Delta, all held, it must not undo the press
    // on the screen, not even until the press's own reply comes.
    const deltaPressed = () => page.$('.monitor-button.delta.pressed').then((e) => e !== null);
    const { monitor, shown } = await keepingLink(async () => {
      proxy.delay(0, 0);
      if ((await device('vantrel.get_monitor')).mode !== 'off') {
        await page.click(`.monitor-button.${(await device('vantrel.get_monitor')).mode}`);
        await waitFor(async () => (await device('vantrel.get_monitor')).mode === 'off');
      }
      await page.evaluate(() => {
        window.deltaShown = [];
        window.deltaWatch?.disconnect();
        window.deltaWatch = new MutationObserver(() => window.deltaShown.push(document.querySelector('.monitor-button.delta.pressed') !== null));
        window.deltaWatch.observe(document.body, { subtree: true, attributes: true, attributeFilter: ['class'] });
      });
      proxy.stall('down');
      await dragCeiling(10);
      await page.click('.monitor-button.delta');
      await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
      await sleep(1000);
      // Each answer on its way back takes a while: a wrong one would be seen.
      proxy.delay(100, 100);
      proxy.resume();
      // The drag's edits go first, each after the reply to the one before: on
      // a loaded machine nothing seen changes for longer than `settled` waits.
      await waitFor(async () => (await device('vantrel.get_monitor')).mode === 'delta');
      const monitor = await settled(async () => [await deltaPressed(), (await device('vantrel.get_monitor')).mode]);
      return { monitor, shown: await page.evaluate(() => window.deltaShown) };
    });
    const pressed = shown.indexOf(true);
    check(
      monitor?.[0] === true && monitor?.[1] === 'delta' && pressed >= 0 && !shown.slice(pressed).includes(false),
      `Delta pressed while replies are held stays pressed as the page shows again and reads the monitor (pressed, plug-in: ${monitor}; shown: ${shown})`,
    );
  });

  // ---- a half-open link is told within 5 s, and a reload gets in within 15 s ----
  await part('half-open link', async () => {
    const frozen = Date.now();
    proxy.halfOpen();
    const told = await waitFor(lostShown);
    const toldIn = (Date.now() - frozen) / 1000;
    check(told && toldIn <= 5, `a half-open link is told on the page within 5 s (${toldIn.toFixed(1)} s)`);
    await page.reload();
    const admitted = await waitFor(async () => (await live()) && (await page.$('.startup-error')) === null);
    const admittedIn = (Date.now() - frozen) / 1000;
    check(admitted && admittedIn <= 15, `a reload is admitted within 15 s of the half-open link (${admittedIn.toFixed(1)} s)`);
  });
} catch (e) {
  fail(e);
} finally {
  proxy?.close();
  await context?.close().catch(() => {});
  await hostRun.terminate();
  hostRun.cleanUp();
}
finish(hostRun.stderr());
