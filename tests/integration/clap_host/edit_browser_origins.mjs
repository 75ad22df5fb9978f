// End to end, `clap_host edit` as another web site open in the same browser
// meets it: the editor page runs under its own content policy without a
// violation, takes the token out of the address bar and the history (and
// keeps it for its own Reload), and neither frames of other sites nor their
// WebSockets reach it, even with the token: pages served from another local
// port under a *.localhost name, a name that resolves to 127.0.0.1 (as DNS
// rebinding makes one) and a loopback address.
//
// usage: node edit_browser_origins.mjs <clap_host> <plugin.clap> <web-interface.zip>
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { checks, chromium, chromiumArgs, escapeFrom, mainScreen, opened, sleep, startHost, testArguments } from './editHost.mjs';

const { host, plugin, archive, chromiumPath } = testArguments(import.meta.url);
const { check, fail, finish } = checks('edit-mode origins test');

const hostRun = startHost(host, ['edit', plugin, '--page', archive]);
const profile = join(hostRun.home, 'chromium');
const launching = chromium.launchPersistentContext(profile, {
  executablePath: chromiumPath,
  headless: true,
  viewport: { width: 1151, height: 658 },
  args: ['--headless', ...chromiumArgs, '--host-resolver-rules=MAP rebind.test 127.0.0.1'],
});
launching.catch(() => {});

// Another site, on a port of its own: it frames the editor and, with the
// token (as if it had leaked), opens the bridge.
let otherSite = '';
const server = createServer((request, response) => {
  response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  response.end(otherSite);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const otherPort = server.address().port;

// What the editor page reported against its content policy, and its console errors.
const violations = [];
const consoleErrors = [];
async function editorPage(context) {
  const page = await context.newPage();
  await page.exposeFunction('__reportViolation', (text) => violations.push(text));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__reportViolation(`${e.violatedDirective} ${e.blockedURI} ${e.sourceFile}:${e.lineNumber}`),
    );
  });
  page.on('console', (message) => {
    if (message.type() === 'error') consoleErrors.push(message.text());
  });
  return page;
}
const answers = (page) =>
  page.evaluate(() =>
    window.invoke('get_plugin_info').then(
      (info) => `answered (${info.plugin_name})`,
      (e) => String(e?.message ?? e),
    ),
  );
// The addresses of the tab's history entries.
async function historyOf(page) {
  const session = await page.context().newCDPSession(page);
  const { entries } = await session.send('Page.getNavigationHistory');
  await session.detach();
  return entries.map((entry) => entry.url);
}

let context;
try {
  const { line: address } = await hostRun.address();
  const match = /^http:\/\/127\.0\.0\.1:(\d+)\/#bridge=(\d+)&token=([0-9a-f-]{36})$/.exec(address);
  check(match !== null, 'the address names the bridge and its token in the fragment');
  const [, httpPort, bridgePort, token] = match;
  const editorOrigin = `http://127.0.0.1:${httpPort}`;
  context = await launching;

  // ---- the editor page --------------------------------------------------------
  const page = await editorPage(context);
  const response = await page.goto(address);
  const headers = response.headers();
  check(/frame-ancestors 'none'/.test(headers['content-security-policy'] ?? ''), `the page comes with its policy (${headers['content-security-policy']})`);
  check(headers['x-frame-options'] === 'DENY' && headers['referrer-policy'] === 'no-referrer', 'framing denied, no referrer');
  check(await mainScreen(page), 'the page starts under its policy');
  const shown = [page.url(), ...(await historyOf(page))];
  check(shown.every((url) => !url.includes(token)) && page.url() === `${editorOrigin}/`, `the address bar and the tab's history hold no token (${shown.join(', ').replaceAll(token, '<token>')})`);
  check((await answers(page)).startsWith('answered'), 'the page reaches the plug-in');

  // What loads late (the About dialog's licences) and what draws.
  await page.click('.logo-mark');
  await opened(page, '.about-dialog');
  await escapeFrom(page, '.about-dialog');
  await page.click('.main-header .preset-name');
  await opened(page, '.preset-browser');
  await escapeFrom(page, '.preset-browser');

  // The page's own Reload: the tab kept the bridge, the address still holds no token.
  await page.reload();
  check(await mainScreen(page), 'the page starts again after a reload');
  let reloaded = '';
  for (const until = Date.now() + 10000; Date.now() < until && !reloaded.startsWith('answered'); await sleep(200)) reloaded = await answers(page);
  check(reloaded.startsWith('answered'), `after the reload the page reaches the plug-in (${reloaded})`);
  const after = [page.url(), ...(await historyOf(page))];
  check(after.every((url) => !url.includes(token)) && page.url() === `${editorOrigin}/`, `after the reload the address and the history hold no token (${after.join(', ').replaceAll(token, '<token>')})`);
  // Another tab at the same address has no bridge of its own.
  const other = await context.newPage();
  await other.goto(`${editorOrigin}/`);
  const unaddressed = await answers(other);
  check(/GUI bridge address missing/.test(unaddressed), `a new tab without the fragment gets no token (${unaddressed})`);
  await other.close();

  // ---- other sites --------------------------------------------------------------
  otherSite = `<!doctype html><title>other</title>
<iframe id="editor" src="${editorOrigin}/" style="opacity:0.01"></iframe>
<script>
  window.bridge = new Promise((resolve) => {
    if (!location.search.includes('socket')) return resolve('not tried');
    const socket = new WebSocket('ws://127.0.0.1:${bridgePort}/?token=${token}');
    socket.onopen = () => resolve('open');
    socket.onclose = (e) => resolve('closed ' + e.code);
  });
</script>`;
  for (const [name, socket] of [
    [`evil.localhost:${otherPort}`, true],
    [`rebind.test:${otherPort}`, true],
    [`127.0.0.1:${otherPort}`, false],
  ]) {
    const site = await context.newPage();
    await site.goto(`http://${name}/${socket ? '?socket' : ''}`);
    const bridge = await site.evaluate(() => window.bridge);
    if (socket) check(bridge === 'closed 1006', `a page at ${name} with the token does not open the bridge (${bridge})`);
    // The page's load waits for its frame's: a framed editor is there by then, a refused one is an error page.
    await site.waitForLoadState('load');
    const frame = site.frames().find((f) => f !== site.mainFrame());
    const framed = frame !== undefined && (frame.url().startsWith(editorOrigin) || (await frame.$('#root').catch(() => null)) !== null);
    check(frame !== undefined && !framed, `a page at ${name} cannot frame the editor (frame at ${frame?.url()})`);
    await site.close();
  }
  check((await answers(page)).startsWith('answered'), 'the editor page still reaches the plug-in');
  check(violations.length === 0, `no violation of the page's policy (${violations.join('; ')})`);
  check(consoleErrors.length === 0, `no console errors on the editor page (${consoleErrors.join('; ')})`);

  await context.close();
  context = undefined;

  // The browser's history database records the address as it was opened,
  // before any script of the page runs: no page can take it out of there.
  // Every later entry (the reload, the tab's own history) is without it.
  const history = join(profile, 'Default', 'History');
  if (existsSync(history)) {
    const urls = execFileSync('python3', ['-c', 'import sqlite3, sys; print("\\n".join(r[0] for r in sqlite3.connect(sys.argv[1]).execute("select url from urls")))', history], { encoding: 'utf8' })
      .trim()
      .split('\n');
    const withToken = urls.filter((url) => url.includes(token));
    check(withToken.every((url) => url === address), `only the opened address holds the token in the browser's history database (${urls.join(', ').replaceAll(token, '<token>')})`);
  }

  const end = await hostRun.terminate();
  check(end !== null && end.code === 0, `host ends cleanly on SIGTERM (${JSON.stringify(end)})`);
} catch (e) {
  fail(e);
} finally {
  context ??= await launching.catch(() => undefined);
  await context?.close().catch(() => {});
  server.close();
  hostRun.cleanUp();
}
finish(hostRun.stderr());
