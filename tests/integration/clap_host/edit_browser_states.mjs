// End to end, the page's states around the controls in `clap_host edit`: what
// the preset browser covers, a browser the bridge refuses, a connection the
// bridge drops or a host that ends, in every display locale; the page-load
// watch timing the browser rather than the person; the resize grip and the
// icon request of an ordinary browser.
//
// usage: node edit_browser_states.mjs <clap_host> <plugin.clap> <web-interface.zip>
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { checks, chromium, chromiumArgs, escapeFrom, mainScreen, opened, settled, sleep, startHost, testArguments } from './editHost.mjs';

const { host, plugin, archive, chromiumPath } = testArguments(import.meta.url);
const { check, fail, finish } = checks('edit-mode page states test');

// What a person reads, by browser language: the refusal's headline and the
// lost connection's title.
const LOCALES = [
  ['en-US', 'Another browser is already connected to this plugin.', 'Connection to the plugin lost'],
  ['ja-JP', '別のブラウザーがすでにこのプラグインに接続しています。', 'プラグインとの接続が切れました'],
  ['de-DE', 'Ein anderer Browser ist bereits mit diesem Plug-in verbunden.', 'Verbindung zum Plug-in unterbrochen'],
  ['fr-FR', 'Un autre navigateur est déjà connecté à ce plug-in.', 'Connexion au plug-in perdue'],
  ['es-ES', 'Otro navegador ya está conectado a este plugin.', 'Se perdió la conexión con el plugin'],
  ['zh-CN', '另一个浏览器已连接到此插件。', '与插件的连接已断开'],
];

// ---- the host -----------------------------------------------------------------
const hostRun = startHost(host, ['edit', plugin, '--page', archive]);

// Every log line the plug-in wrote so far.
function logText() {
  const out = [];
  const walk = (dir) => {
    if (!existsSync(dir)) return;
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else out.push(readFileSync(path, 'utf8'));
    }
  };
  walk(hostRun.logs);
  return out.join('\n');
}

const browser = chromium.launch({
  executablePath: chromiumPath,
  headless: true,
  args: chromiumArgs,
});
browser.catch(() => {});
const pageErrors = [];
async function openPage(address, locale) {
  const context = await (await browser).newContext({ locale, viewport: { width: 1151, height: 658 } });
  const page = await context.newPage();
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(address);
  return { context, page };
}
// True when the element can take neither focus nor a click: under an inert subtree.
const isInert = (page, selector) => page.$eval(selector, (e) => e.closest('[inert]') !== null);

try {
  const { line: address, at: addressAt } = await hostRun.address();

  // The icon request every browser makes gets an answer, not a 404.
  const origin = new URL(address).origin;
  const icon = await fetch(`${origin}/favicon.ico`);
  check(icon.status === 200 || icon.status === 204, `/favicon.ico answered (${icon.status})`);

  // The person opens the page well after the host started: the page-load
  // watch has nothing to report for the time before the browser came.
  await sleep(Math.max(0, addressAt + 10500 - Date.now()));
  const first = await openPage(address, 'en-US');
  check(await mainScreen(first.page), 'the page reaches its main screen');
  await settled(first.page, '.main-header');
  let log = logText();
  for (const until = Date.now() + 10000; !log.includes('GUI browser bridge [') && Date.now() < until; log = logText()) {
    await sleep(100);
  }
  check(log.includes('GUI browser bridge ['), 'the plug-in log is where the test reads it');
  const loadReports = log.split('\n').filter((l) => /gui\.page_load_(timeout|delayed)/.test(l));
  check(loadReports.length === 0, `no page-load diagnostic for a browser opened 10.5 s after the host (${loadReports.join(' | ')})`);

  // An ordinary browser has no plug-in window to resize: no grip.
  check((await first.page.$('.resize-grip')) === null, 'no resize grip in the browser');

  // The preset browser covers the page: Tab stays in it, the main screen is inert.
  await first.page.click('.main-header .preset-name');
  await opened(first.page, '.preset-browser');
  check(await isInert(first.page, '.monitor-button.bypass'), 'Bypass under the preset browser is inert');
  const outside = [];
  for (let i = 0; i < 40; i++) {
    await first.page.keyboard.press('Tab');
    const where = await first.page.evaluate(() => {
      const e = document.activeElement;
      if (!e || e === document.body || e.closest('.preset-browser')) return null;
      return `${e.tagName.toLowerCase()}.${[...e.classList].join('.')}`;
    });
    if (where) outside.push(where);
  }
  check(outside.length === 0, `40 Tabs stay inside the preset browser (${outside.slice(0, 4).join(', ')})`);
  await escapeFrom(first.page, '.preset-browser');
  check(!(await isInert(first.page, '.monitor-button.bypass')), 'Bypass usable again once the browser closed');

  // A second browser is refused: the reason is the headline, in its language.
  for (const [locale, refused] of LOCALES) {
    const second = await openPage(address, locale);
    await second.page.waitForSelector('.startup-error', { timeout: 30000 });
    const headline = await second.page.$eval('.startup-error p', (e) => e.textContent.trim());
    check(headline === refused, `${locale}: the refused browser's headline is the reason (${headline})`);
    await second.context.close();
  }

  // The bridge drops the connection (here: for a message over its 1 MiB
  // limit): the page says so in its language and its controls go inert.
  await first.context.close();
  for (const [locale, , lostTitle] of LOCALES) {
    const { context, page } = await openPage(address, locale);
    check(await mainScreen(page), `${locale}: main screen`);
    const pressed = () => page.$eval('.monitor-button.bypass', (e) => e.getAttribute('aria-pressed'));
    const before = await pressed();
    // The page would open the connection again by itself; with the browser
    // kept offline, the lost state stays to be looked at.
    await page.evaluate(() => {
      window.WebSocket = class {
        constructor() {
          throw new Error('offline');
        }
      };
    });
    await page.evaluate(() => window.invoke('vantrel.page_diagnostic', { pad: 'x'.repeat(1100000) }).catch(() => {}));
    const shown = await page
      .waitForSelector('.connection-lost', { timeout: 10000 })
      .then((e) => e.$eval('.dialog-title', (t) => t.textContent.trim()))
      .catch(() => null);
    check(shown === lostTitle, `${locale}: a dropped connection is shown as lost (${shown})`);
    check(await isInert(page, '.monitor-button.bypass'), `${locale}: Bypass is inert while the connection is lost`);
    const box = await page.$eval('.monitor-button.bypass', (e) => {
      const r = e.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    });
    await page.mouse.click(box.x, box.y);
    const after = await pressed();
    check(after === before, `${locale}: a click on Bypass does not pretend (${before} -> ${after})`);
    check((await page.$('.notice.error')) === null, `${locale}: no generic error notice over the lost state`);
    if (locale === 'en-US' && shown) {
      // A reload reconnects.
      await page.click('.connection-lost .button.primary');
      check(await mainScreen(page), 'Reload reconnects to the plug-in');
      check((await page.$('.connection-lost')) === null, 'no lost state after the reload');
    }
    await context.close();
  }

  // The host ends under an open page.
  const final = await openPage(address, 'en-US');
  check(await mainScreen(final.page), 'main screen before the host ends');
  const end = await hostRun.terminate();
  check(end !== null && end.code === 0, `host ends cleanly on SIGTERM (${JSON.stringify(end)})`);
  const gone = await final.page
    .waitForSelector('.connection-lost', { timeout: 10000 })
    .then(() => true)
    .catch(() => false);
  check(gone, 'a host that ended is shown as a lost connection');
  check(await final.page.$eval('.connection-lost', (e) => e.contains(document.activeElement)).catch(() => false), 'focus is in the lost-connection dialog');
  check(pageErrors.length === 0, `no page errors (${pageErrors.join('; ')})`);
} catch (e) {
  fail(e);
} finally {
  await (await browser.catch(() => undefined))?.close().catch(() => {});
  hostRun.cleanUp();
}
finish(hostRun.stderr());
