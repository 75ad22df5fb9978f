// A user's preset library at the sizes the plug-in accepts, through `clap_host
// edit` and headless Chromium: 25 000 presets and a file at the reader's own
// limit open, step, load, save, rename and delete; a file over the limit
// leaves every other control working and says why the presets are
// unavailable; a file a Windows editor saved with a byte-order mark lists its
// presets.
//
// usage: node edit_browser_presets.mjs <clap_host> <plugin.clap> <web-interface.zip> [--measure 1000,10000,25000]
// With --measure it checks nothing and prints, per library size, how long
// each action took to show its result and the host's resident memory.
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { checks, chromium, chromiumArgs, mainScreen, startHost, testArguments } from './editHost.mjs';

const { host, plugin, archive, chromiumPath } = testArguments(import.meta.url);
const measureAt = process.argv.includes('--measure') ? process.argv[process.argv.indexOf('--measure') + 1] : null;
const { check, fail, finish } = checks('edit-mode preset library test');

const READER_LIMIT = 16 * 1024 * 1024;
// Names in several scripts, 1 to 64 characters, with twins by case.
const WORDS = ['Kick', 'kick', 'Bass Ωμέγα', 'Плотный', 'ドラム', 'עמוק', 'صوت', '👩‍🎤 lead', 'Mix'];
const name = (i) => `${WORDS[i % WORDS.length]} ${i}`.slice(0, 64);
const values = (i) => ({
  ceiling: (i % 100) / 100,
  clean_below: 0.875,
  curve: 0.5,
  dry_wet: 1,
  inflate: 0,
  inflate_enable: 0,
  soft_clip_enable: 1,
});
const preset = (i) => ({ id: `user:${1700000000000 + i}`, name: name(i), values: values(i) });
// As the plug-in writes the file: two-space indents, values with a fraction
// ("1.0"), so that a library at the limit is one the plug-in could have grown.
const presetText = (p) =>
  JSON.stringify(p, null, 2)
    .replace(/("(?:ceiling|clean_below|curve|dry_wet|inflate|inflate_enable|soft_clip_enable)": -?\d+)(?=[,\n])/g, '$1.0')
    .replace(/^/gm, '    ');
const HEAD = '{\n  "schema_version": 2,\n  "presets": [\n';
const TAIL = '\n  ]\n}';
const libraryText = (presets) =>
  presets.length ? HEAD + presets.map(presetText).join(',\n') + TAIL : '{\n  "schema_version": 2,\n  "presets": []\n}';
const library = (count) => libraryText(Array.from({ length: count }, (_, i) => preset(i)));
// The largest library within the reader's limit: one more preset would pass it.
function libraryAtLimit() {
  const chunks = [];
  let bytes = Buffer.byteLength(HEAD + TAIL);
  for (let i = 0; ; i++) {
    const chunk = presetText(preset(i));
    const more = Buffer.byteLength(chunk) + (i ? 2 : 0);
    if (bytes + more > READER_LIMIT) break;
    chunks.push(chunk);
    bytes += more;
  }
  return { text: HEAD + chunks.join(',\n') + TAIL, count: chunks.length };
}

// The user preset file of the host's private data folder.
const presetFile = (run) => {
  const data = readdirSync(run.home).find((n) => n.startsWith('clap_host-edit-'));
  const folder = join(run.home, data ?? 'missing', 'Orlenby', 'Vantrel Pro');
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  return join(folder, 'user_presets.json');
};
const rssMb = (pid) => {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/);
  return line ? Number(line[1]) / 1024 : NaN;
};

const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });

// Runs the editor on a library `text` and the actions on it; answers the
// times in ms (and the host's memory) and checks what each action showed.
async function session(label, text, { expectUsers, unavailable = false, saveRefused = false, setAside = false }) {
  const run = startHost(host, ['edit', plugin, '--page', archive]);
  const times = {};
  try {
    const { line } = await run.address();
    writeFileSync(presetFile(run), text, { mode: 0o600 });
    const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
    const t0 = Date.now();
    // Timed on every frame from the first response on (a selector wait backs
    // off to half a second between looks, and the load event waits for fonts).
    await page.goto(line.trim(), { waitUntil: 'commit' });
    await page.waitForFunction(() => document.querySelector('.main-header, .consent-dialog, .startup-error') !== null, null, {
      timeout: 60000,
      polling: 'raf',
    });
    times.ready = Date.now() - t0;
    const up = await mainScreen(page);
    check(up, `${label}: the main screen comes up`);
    if (!up) return times;
    const timed = async (key, act, shown, arg = null) => {
      const at = Date.now();
      await act();
      await page.waitForFunction(shown, arg, { timeout: 30000, polling: 'raf' });
      times[key] = Date.now() - at;
    };
    const activeName = () => page.$eval('.preset-bar .preset-name-text', (e) => e.textContent);
    // Step with the browser closed: another knob still works.
    let before = await activeName();
    const nameIsNot = (b) => document.querySelector('.preset-name-text')?.textContent !== b;
    await timed('step', () => page.click('.preset-bar .preset-step >> nth=1'), nameIsNot, before);
    check((await activeName()) !== before, `${label}: next steps the active preset`);
    // The user presets listed: by the height of the windowed rows (or, on a
    // page that draws every row, by counting them).
    const listed = () => {
      const rows = document.querySelector('.user-rows');
      if (rows) return Math.round(rows.getBoundingClientRect().height / 28);
      const lists = document.querySelectorAll('.preset-list ul');
      return lists.length > 1 ? lists[1].children.length : -1;
    };
    await timed('browserOpen', () => page.click('.main-header .preset-name'), () => document.querySelector('.preset-browser .preset-list ul') !== null);
    // The page started on the library's first window; the rest follows.
    if (!unavailable) await page.waitForFunction((n) => {
      const rows = document.querySelector('.user-rows');
      return rows ? Math.round(rows.getBoundingClientRect().height / 28) === n : document.querySelectorAll('.preset-list ul')[1]?.children.length === n;
    }, expectUsers ?? -1, { timeout: 60000 }).catch(() => {});
    const total = await page.evaluate(listed);
    if (setAside) {
      const told = await page.$eval('.presets-set-aside', (e) => e.textContent).catch(() => '');
      const kept = readdirSync(dirname(presetFile(run))).find((n) => n.startsWith('user_presets.json.corrupted-'));
      check(kept !== undefined && told.includes(kept), `${label}: the browser names the file kept aside (${told.slice(-60)})`);
      return times;
    }
    if (unavailable) {
      const why = await page.$eval('.presets-unavailable', (e) => e.textContent).catch(() => '');
      check(/Failed to read/.test(why), `${label}: the browser says why the presets are unavailable (${why.slice(0, 90)})`);
      await page.keyboard.press('Escape');
      before = await activeName();
      await page.click('.preset-bar .preset-step >> nth=1');
      await page.waitForFunction(nameIsNot, before, { timeout: 10000 }).catch(() => {});
      check((await activeName()) !== before, `${label}: the factory presets still step`);
      return times;
    }
    check(total === expectUsers, `${label}: the browser lists ${expectUsers} user presets (${total})`);
    const drawn = await page.$$eval('.preset-list ul:last-of-type .preset-item', (r) => r.length);
    check(drawn > 0 && drawn < 100, `${label}: only the rows in view are drawn (${drawn})`);
    before = await activeName();
    await timed('browserStep', () => page.click('.browser-header .preset-step >> nth=1'), nameIsNot, before);
    // Load: the last user preset, scrolled to.
    await page.$eval('.preset-list', (l) => (l.scrollTop = l.scrollHeight));
    await page.waitForFunction(
      (n) => [...document.querySelectorAll('.preset-list ul:last-of-type .item-name')].at(-1)?.textContent === n,
      name(expectUsers - 1),
      { timeout: 30000 },
    );
    const lastName = await page.$$eval('.preset-list ul:last-of-type .item-name', (n) => n.at(-1).textContent);
    await timed('load', () => page.dblclick('.preset-list ul:last-of-type .preset-item >> nth=-1'), (n) => document.querySelector('.preset-name-text')?.textContent === n, lastName);
    check((await activeName()) === lastName, `${label}: a double click loads the last preset (${lastName})`);
    // Save, rename, delete.
    await page.click('.save-current');
    await page.fill('.small-dialog .text-field', 'Saved here');
    let users = expectUsers;
    if (saveRefused) {
      const kept = readFileSync(presetFile(run));
      await page.click('.small-dialog .button.primary');
      await page.waitForSelector('.notice.error', { timeout: 30000 });
      const why = await page.$eval('.notice.error', (e) => `${e.textContent} ${e.getAttribute('title') ?? ''}`);
      check(/Could not save/.test(why), `${label}: a save past the limit is refused and told (${why.slice(0, 120)})`);
      check(readFileSync(presetFile(run)).equals(kept), `${label}: the refused save left the file as it was`);
      if (await page.$('.small-dialog')) await page.keyboard.press('Escape');
    } else {
      await timed('save', () => page.click('.small-dialog .button.primary'), () => document.querySelector('.preset-name-text')?.textContent === 'Saved here');
      users++;
    }
    const rows = () => page.evaluate(listed);
    check((await rows()) === users, `${label}: the browser lists ${users} user presets after the save`);
    await page.$eval('.preset-list', (l) => (l.scrollTop = l.scrollHeight));
    await page.click('.detail-panel .actions-button');
    await page.click('.actions-menu .menu-item:has-text("Rename")');
    await page.fill('.small-dialog .text-field', 'Renamed here');
    await timed('rename', () => page.click('.small-dialog .button.primary'), () => document.querySelector('.preset-name-text')?.textContent === 'Renamed here');
    check(JSON.parse(readFileSync(presetFile(run), 'utf8').replace(/^\uFEFF/, '')).presets.at(-1).name === 'Renamed here', `${label}: the file holds the new name`);
    await page.click('.detail-panel .actions-button');
    await page.click('.actions-menu .menu-item.danger');
    await timed('delete', () => page.click('.small-dialog .button.danger'), (n) => {
        const rows = document.querySelector('.user-rows');
        if (rows) return Math.round(rows.getBoundingClientRect().height / 28) === n;
        return document.querySelectorAll('.preset-list ul')[1]?.children.length === n;
      },
      users - 1,
    );
    check(JSON.parse(readFileSync(presetFile(run), 'utf8')).presets.length === users - 1, `${label}: the file lost the deleted preset only`);
    times.rssMb = rssMb(run.process.pid);
    await page.close();
    return times;
  } catch (e) {
    fail(e);
    return times;
  } finally {
    await run.terminate();
    run.cleanUp();
  }
}

if (measureAt) {
  const rows = [];
  for (const n of measureAt.split(',').map(Number)) rows.push({ presets: n, ...(await session(`${n} presets`, library(n), { expectUsers: n })) });
  console.log('presets | ready ms | browser open ms | step ms | browser step ms | load ms | save ms | rename ms | delete ms | clap_host MB');
  for (const r of rows)
    console.log(
      [r.presets, r.ready, r.browserOpen, r.step, r.browserStep, r.load, r.save, r.rename, r.delete, r.rssMb?.toFixed(1)].join(' | '),
    );
} else {
  await session('25 000 presets', library(25000), { expectUsers: 25000 });
  const atLimit = libraryAtLimit();
  await session(`the reader's limit (${atLimit.count} presets)`, atLimit.text, { expectUsers: atLimit.count, saveRefused: true });
  await session('a file over the limit', library(atLimit.count + 2000), { unavailable: true });
  await session('a byte-order mark', `\uFEFF${library(12)}`, { expectUsers: 12 });
  await session('a damaged file', '{"schema_version": 2, "presets": [', { expectUsers: 0, setAside: true });
}
await browser.close();
finish();
