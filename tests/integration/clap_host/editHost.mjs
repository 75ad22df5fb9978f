// What the browser tests of `clap_host edit` share: their command line, the
// checks they count, and the host, run in a private home whose settings,
// connection files and logs go when the test ends.
//
// Each test script is run as: node <script> <clap_host> <plugin.clap> <web-interface.zip>
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const pageDir = join(here, '..', '..', '..', 'products', 'vantrel_pro', 'vantrel_plugin', 'ui');
export const { chromium } = createRequire(join(pageDir, 'package.json'))('playwright-core');

// Chromium's switches for a quiet headless run that reaches nothing but the host.
export const chromiumArgs = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// A deadline that does not keep the process alive once everything else is done.
export const deadline = (ms) => new Promise((r) => setTimeout(r, ms).unref());

// Waits for what the page does (a layer that takes keys, a settled layout, a
// condition), shared with the page's own browser tests.
export { bubbleOpened, canvasSignature, escapeFrom, eventually, keysTaken, opened, reading, settled } from '../../../products/vantrel_pro/vantrel_plugin/ui/browser-tests/pageWaits.mjs';

// The script's arguments and Chromium's path; exits with a usage or a
// missing-Chromium message. Chromium missing is a failure, not a skip.
export function testArguments(script) {
  const [host, plugin, archive] = process.argv.slice(2);
  if (!host || !plugin || !archive) {
    console.error(`usage: node ${basename(script)} <clap_host> <plugin.clap> <web-interface.zip>`);
    process.exit(2);
  }
  const chromiumPath = process.env.CHROMIUM ?? '/usr/bin/chromium';
  if (!existsSync(chromiumPath)) {
    console.error(`FAIL: no Chromium at ${chromiumPath} (install Debian chromium or set CHROMIUM)`);
    process.exit(1);
  }
  return { host, plugin, archive, chromiumPath };
}

// check(ok, what) prints one line with the time since the start; finish()
// prints the summary (with the host's standard error on a failure) and ends
// the process with its status.
export function checks(name) {
  const started = Date.now();
  const failures = [];
  let count = 0;
  const check = (ok, what) => {
    count++;
    console.log(`  ${ok ? 'ok  ' : 'FAIL'} ${what} [${((Date.now() - started) / 1000).toFixed(1)} s]`);
    if (!ok) failures.push(what);
  };
  const fail = (e) => {
    failures.push(String(e?.stack ?? e));
    console.log(`  FAIL ${e?.stack ?? e}`);
  };
  const finish = (hostErr) => {
    if (failures.length) {
      console.log(`${name}: ${failures.length} of ${count} checks failed`);
      if (hostErr) console.log(`host stderr:\n${hostErr}`);
      process.exit(1);
    }
    console.log(`${name}: all ${count} checks passed`);
  };
  return { check, fail, finish };
}

// Starts `clap_host <args>` in a private home, logging at its own level
// whatever the caller's JELT_LOG. Lines on its standard output other than the
// page's address go to onLine.
export function startHost(host, args, onLine = () => {}) {
  const home = mkdtempSync(join(tmpdir(), 'clap-host-edit-'));
  const runtime = join(home, 'run');
  mkdirSync(runtime, { mode: 0o700 });
  const logs = join(home, 'logs');
  const env = {
    ...process.env,
    HOME: home,
    APPDATA: join(home, 'AppData', 'Roaming'),
    LOCALAPPDATA: join(home, 'AppData', 'Local'),
    XDG_RUNTIME_DIR: runtime,
    JELT_LOG_DIR: logs,
    TMPDIR: home,
  };
  delete env.JELT_LOG;
  const child = spawn(host, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  let addressResolve;
  const printed = new Promise((resolve) => (addressResolve = resolve));
  createInterface({ input: child.stdout }).on('line', (line) => {
    if (line.startsWith('http://')) addressResolve({ line, at: Date.now() });
    else onLine(line);
  });
  return {
    home,
    runtime,
    logs,
    process: child,
    exited,
    stderr: () => stderr,
    // The page's address and when it was printed; rejects when the host ends
    // first or prints none within 30 s.
    address: () =>
      Promise.race([
        printed,
        exited.then(({ code }) => Promise.reject(new Error(`clap_host edit ended (${code}) before printing an address:\n${stderr}`))),
        deadline(30000).then(() => Promise.reject(new Error(`no address from clap_host edit in 30 s:\n${stderr}`))),
      ]),
    // SIGTERM, then how the host ended (null: not within 10 s).
    terminate: async () => {
      child.kill('SIGTERM');
      return Promise.race([exited, deadline(10000).then(() => null)]);
    },
    // Kills a host that is still running and removes the home.
    cleanUp: () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// Waits for the page to start, accepting the consent dialog where it shows;
// whether the main screen came up (not a start-up error).
export async function mainScreen(page) {
  await page.waitForSelector('.main-header, .consent-dialog, .startup-error', { timeout: 60000 });
  if (await page.$('.consent-dialog')) {
    await page.click('.consent-dialog .button.primary');
    await page.waitForSelector('.consent-dialog', { state: 'detached' });
  }
  return (await page.$('.main-header')) !== null;
}
