// The preset browser of `clap_host edit` beside another process that changes
// the same preset file (another host, an editor): after this editor's save,
// rename or delete the browser lists what the file holds, in its order; a
// file made one the reader refuses (another owner, no permissions) after the
// editor read it is not replaced by a save; a library whose names are far
// longer than the editor gives them, within the reader's limit, opens.
//
// usage: node edit_browser_preset_neighbours.mjs <clap_host> <plugin.clap> <web-interface.zip>
import { chmodSync, chownSync, mkdirSync, readdirSync, readFileSync, renameSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { checks, chromium, chromiumArgs, mainScreen, startHost, testArguments } from './editHost.mjs';

const { host, plugin, archive, chromiumPath } = testArguments(import.meta.url);
const { check, fail, finish } = checks('edit-mode preset neighbours test');

const values = { ceiling: 0.5, clean_below: 0.875, curve: 0.5, dry_wet: 1.0, inflate: 0.0, inflate_enable: 0.0, soft_clip_enable: 1.0 };
const preset = (i) => ({ id: `user:${1700000000000 + i}`, name: `Preset ${i}`, values });
const library = (presets) => JSON.stringify({ schema_version: 2, presets }, null, 2);
const START = [0, 1, 2, 3, 4].map(preset);

const presetFile = (run) => {
  const data = readdirSync(run.home).find((n) => n.startsWith('clap_host-edit-'));
  const folder = join(run.home, data ?? 'missing', 'Orlenby', 'Vantrel Pro');
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  return join(folder, 'user_presets.json');
};
// Another process's write: a new file renamed over the old one.
const writeElsewhere = (file, presets) => {
  writeFileSync(`${file}.other`, library(presets), { mode: 0o600 });
  renameSync(`${file}.other`, file);
};
const fileNames = (file) => JSON.parse(readFileSync(file, 'utf8')).presets.map((p) => p.name);
const listedNames = (page) => page.$$eval('.preset-list ul:last-of-type .item-name', (n) => n.map((e) => e.textContent));

// What another process does, then what this editor does (on `Preset 2`, the
// active preset, through the detail panel), each case the same total change
// for the other process as for this editor in the opposite sense.
const CASES = [
  { what: 'another process deleted a preset, then this editor saves', other: (l) => l.slice(1), act: 'save' },
  { what: 'another process saved a preset, then this editor deletes', other: (l) => [...l, preset(9)], act: 'delete' },
  { what: 'another process deleted an earlier preset, then this editor renames', other: (l) => l.slice(1), act: 'rename' },
];

const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });
for (const { what, other, act } of CASES) {
  const run = startHost(host, ['edit', plugin, '--page', archive]);
  try {
    const { line } = await run.address();
    const file = presetFile(run);
    writeFileSync(file, library(START), { mode: 0o600 });
    const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
    await page.goto(line.trim());
    if (!(await mainScreen(page))) throw new Error(`${what}: no main screen`);
    await page.click('.main-header .preset-name');
    await page.waitForFunction(() => document.querySelectorAll('.preset-list ul:last-of-type .item-name').length === 5, null, { timeout: 30000 });
    await page.dblclick('.preset-list ul:last-of-type .preset-item >> nth=2');
    await page.waitForFunction(() => document.querySelector('.preset-name-text')?.textContent === 'Preset 2', null, { timeout: 30000 });
    writeElsewhere(file, other(START));
    const before = readFileSync(file, 'utf8');
    if (act === 'save') {
      await page.click('.save-current');
      await page.fill('.small-dialog .text-field', 'Saved here');
      await page.click('.small-dialog .button.primary');
    } else {
      await page.click('.detail-panel .actions-button');
      if (act === 'rename') {
        await page.click('.actions-menu .menu-item:has-text("Rename")');
        await page.fill('.small-dialog .text-field', 'Renamed here');
        await page.click('.small-dialog .button.primary');
      } else {
        await page.click('.actions-menu .menu-item.danger');
        await page.click('.small-dialog .button.danger');
      }
    }
    // This editor's command changed the file; the browser follows it.
    const changed = await page.waitForFunction(() => !document.querySelector('.small-dialog'), null, { timeout: 30000 }).then(
      async () => {
        for (let i = 0; i < 300 && readFileSync(file, 'utf8') === before; i++) await page.waitForTimeout(100);
        return readFileSync(file, 'utf8') !== before;
      },
    );
    check(changed, `${what}: the file changed`);
    const wanted = fileNames(file);
    const shown = await page
      .waitForFunction((w) => JSON.stringify([...document.querySelectorAll('.preset-list ul:last-of-type .item-name')].map((e) => e.textContent)) === w, JSON.stringify(wanted), { timeout: 10000 })
      .then(() => null, () => listedNames(page));
    check(shown === null, `${what}: the browser lists the file's presets ${JSON.stringify(wanted)}${shown ? `, not ${JSON.stringify(shown)}` : ''}`);
    await page.close();
  } catch (e) {
    fail(e);
  } finally {
    await run.terminate();
    run.cleanUp();
  }
}
// The file made one the reader refuses while the editor holds its list: as
// root, given to another user; as any other user, made unreadable. Only its
// status change time tells. Its modification time lies an hour back, so the
// list read from it is one the editor may keep.
const REFUSED = process.getuid() === 0 ? ['given to another user', (f) => chownSync(f, 65534, 65534)] : ['made unreadable', (f) => chmodSync(f, 0)];
{
  const [what, refuse] = REFUSED;
  const run = startHost(host, ['edit', plugin, '--page', archive]);
  try {
    const { line } = await run.address();
    const file = presetFile(run);
    writeFileSync(file, library(START), { mode: 0o600 });
    const hourAgo = new Date(Date.now() - 3600e3);
    utimesSync(file, hourAgo, hourAgo);
    const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
    await page.goto(line.trim());
    if (!(await mainScreen(page))) throw new Error(`${what}: no main screen`);
    await page.click('.main-header .preset-name');
    await page.waitForFunction(() => document.querySelectorAll('.preset-list ul:last-of-type .item-name').length === 5, null, { timeout: 30000 });
    refuse(file);
    const stamp = ({ ino, size, mtimeMs, uid, mode }) => JSON.stringify({ ino, size, mtimeMs, uid, mode });
    const before = stamp(statSync(file));
    await page.click('.save-current');
    await page.fill('.small-dialog .text-field', 'Saved here');
    await page.click('.small-dialog .button.primary');
    // The editor may also have re-read the list since the file changed and told
    // that first: the save's own refusal follows it.
    const notice = () => document.querySelector('.notice.error')?.textContent ?? '';
    const told = await page
      .waitForFunction(() => /Could not save/.test(document.querySelector('.notice.error')?.textContent ?? ''), null, { timeout: 15000 })
      .then(() => page.evaluate(notice), () => page.evaluate(notice));
    check(/Could not save/.test(told), `a file ${what} after it was read: the save is refused and told (${told.slice(0, 100)})`);
    check(stamp(statSync(file)) === before, `a file ${what} after it was read: the save left it as it was`);
    await page.close();
  } catch (e) {
    fail(e);
  } finally {
    await run.terminate();
    run.cleanUp();
  }
}
// A hundred presets with names of 100 000 characters (10 MB): the page's first
// window alone would be more than the bridge sends in one message.
{
  const run = startHost(host, ['edit', plugin, '--page', archive]);
  try {
    const { line } = await run.address();
    const long = Array.from({ length: 100 }, (_, i) => ({ ...preset(i), name: `${i} ${'x'.repeat(100000)}` }));
    writeFileSync(presetFile(run), library(long), { mode: 0o600 });
    const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
    await page.goto(line.trim());
    const up = await mainScreen(page);
    check(up, 'names of 100 000 characters: the main screen comes up');
    if (up) {
      await page.click('.main-header .preset-name');
      const listed = () => {
        const rows = document.querySelector('.user-rows');
        return rows ? Math.round(rows.getBoundingClientRect().height / 28) : document.querySelectorAll('.preset-list ul:last-of-type .item-name').length;
      };
      const all = await page
        .waitForFunction(() => {
          const rows = document.querySelector('.user-rows');
          return (rows ? Math.round(rows.getBoundingClientRect().height / 28) : document.querySelectorAll('.preset-list ul:last-of-type .item-name').length) === 100;
        }, null, { timeout: 30000 })
        .then(() => true, () => false);
      check(all, `names of 100 000 characters: the browser lists the 100 user presets (${await page.evaluate(listed)})`);
    }
    await page.close();
  } catch (e) {
    fail(e);
  } finally {
    await run.terminate();
    run.cleanUp();
  }
}
await browser.close();
finish();
