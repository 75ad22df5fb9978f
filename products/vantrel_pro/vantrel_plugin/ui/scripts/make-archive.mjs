// Packs the built page and the user guide pages (under "help/") into the web
// interface archive (a plain ZIP with deflate, directory entries included,
// fixed timestamps so the same build gives the same bytes) and writes the C++
// source that reads it in the plug-in (the build embeds its bytes).
//
// usage: node make-archive.mjs <dist dir> <help manifest> <out.zip> <out.cpp> [<assets.cpp>]
// The optional <assets.cpp> names the page's script files for the page error
// reports (the diagnostics' known page assets), one file name per line.
// The help manifest is the help document module's file list: one
// "name<TAB>path" line per file, name relative to the guide's root.
import { deflateRawSync, crc32 } from 'node:zlib';
import { readdirSync, readFileSync, statSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join, relative, sep } from 'node:path';

const [distDir, helpManifest, zipPath, cppPath, assetsCppPath] = process.argv.slice(2);
if (!distDir || !helpManifest || !zipPath || !cppPath) {
  console.error('usage: node make-archive.mjs <dist dir> <help manifest> <out.zip> <out.cpp>');
  process.exit(2);
}

/** Files under `dir` as archive name -> path. */
function distFiles(dir) {
  const files = new Map();
  const walk = (d) => {
    for (const name of readdirSync(d)) {
      const full = join(d, name);
      if (statSync(full).isDirectory()) walk(full);
      else files.set(relative(dir, full).split(sep).join('/'), full);
    }
  };
  walk(dir);
  return files;
}

/** The guide's files from the manifest as archive name ("help/...") -> path. */
function helpFiles(manifest) {
  const files = new Map();
  for (const line of readFileSync(manifest, 'utf8').split('\n')) {
    if (line === '') continue;
    const [name, path, ...rest] = line.split('\t');
    const plain = name && name.split('/').every((part) => part !== '' && part !== '.' && part !== '..');
    if (!plain || !path || rest.length > 0) throw new Error(`${manifest}: bad line ${JSON.stringify(line)}`);
    files.set(`help/${name}`, path);
  }
  if (files.size === 0) throw new Error(`${manifest}: no files`);
  return files;
}

/** Entries in a stable order: names sorted within each directory, each directory before its contents. */
function entries(files) {
  const root = new Map();
  for (const [name, path] of files) {
    const parts = name.split('/');
    let node = root;
    for (const dir of parts.slice(0, -1)) {
      if (!node.has(dir)) node.set(dir, new Map());
      node = node.get(dir);
      if (!(node instanceof Map)) throw new Error(`${name}: a file stands where a directory is needed`);
    }
    node.set(parts.at(-1), path);
  }
  const out = [];
  const walk = (node, prefix) => {
    for (const key of [...node.keys()].sort()) {
      const value = node.get(key);
      if (value instanceof Map) {
        out.push({ name: `${prefix}${key}/`, data: Buffer.alloc(0), dir: true });
        walk(value, `${prefix}${key}/`);
      } else {
        out.push({ name: `${prefix}${key}`, data: readFileSync(value), dir: false });
      }
    }
  };
  walk(root, '');
  return out;
}

// 1980-01-01 00:00 in DOS date and time.
const DOS_TIME = 0;
const DOS_DATE = (0 << 9) | (1 << 5) | 1;

function zip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const e of entries) {
    const name = Buffer.from(e.name, 'utf8');
    const compressed = e.dir ? Buffer.alloc(0) : deflateRawSync(e.data, { level: 9 });
    const method = e.dir ? 0 : 8;
    const crc = e.dir ? 0 : crc32(e.data) >>> 0;
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6); // UTF-8 names
    local.writeUInt16LE(method, 8);
    local.writeUInt16LE(DOS_TIME, 10);
    local.writeUInt16LE(DOS_DATE, 12);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(compressed.length, 18);
    local.writeUInt32LE(e.data.length, 22);
    local.writeUInt16LE(name.length, 26);
    local.writeUInt16LE(0, 28);
    locals.push(local, name, compressed);

    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt16LE(method, 10);
    central.writeUInt16LE(DOS_TIME, 12);
    central.writeUInt16LE(DOS_DATE, 14);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(compressed.length, 20);
    central.writeUInt32LE(e.data.length, 24);
    central.writeUInt16LE(name.length, 28);
    central.writeUInt32LE(e.dir ? 0x10 : 0, 38);
    central.writeUInt32LE(offset, 42);
    centrals.push(central, name);
    offset += 30 + name.length + compressed.length;
  }
  const centralSize = centrals.reduce((s, b) => s + b.length, 0);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(centralSize, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, ...centrals, end]);
}

function scriptNames(entries) {
  const pick = (re) => {
    const found = entries.filter((e) => re.test(e.name)).map((e) => e.name.slice('assets/'.length));
    if (found.length !== 1) throw new Error(`expected one script matching ${re}, found ${found.length}`);
    return found[0];
  };
  return [
    pick(/^assets\/index-[^/]+\.js$/),
    pick(/^assets\/third-party-licenses-[^/]+\.js$/),
    pick(/^assets\/core-[^/]+\.js$/),
  ];
}

function cppSource(scripts) {
  return `// Generated by ui/scripts/make-archive.mjs from the built page. Do not edit.
#include "vantrel_plugin/embedded_ui.hpp"

// The archive's bytes, embedded by the build beside this source (ui/EmbedUi.cmake).
extern "C" const std::uint8_t vantrel_ui_archive[];
extern "C" const std::uint8_t vantrel_ui_archive_end[];

namespace vantrel_pro_plugin::ui {
namespace {

constexpr std::string_view kScripts[] = {
${scripts.map((s) => `    "${s}",`).join('\n')}
};

}  // namespace

std::span<const std::uint8_t> embedded_ui_archive() noexcept {
  return {vantrel_ui_archive, static_cast<std::size_t>(vantrel_ui_archive_end - vantrel_ui_archive)};
}

std::span<const std::string_view> embedded_ui_scripts() noexcept { return kScripts; }

}  // namespace vantrel_pro_plugin::ui
`;
}

/** The page's script file names (as the page reports an error's file), sorted, one per line. */
function knownAssetsSource(pageFiles) {
  const names = [
    ...new Set([...pageFiles.keys()].filter((n) => n.endsWith('.js')).map((n) => n.split('/').pop())),
  ].sort();
  for (const name of names) {
    if (!/^[A-Za-z0-9._-]+$/.test(name)) throw new Error(`unexpected script file name: ${name}`);
  }
  return `// Generated by ui/scripts/make-archive.mjs from the built page. Do not edit.
#include <string_view>

namespace orlenby_plugin_diagnostics {

extern const std::string_view kBuiltPageScripts;
const std::string_view kBuiltPageScripts = "${names.join('\\n')}";

}  // namespace orlenby_plugin_diagnostics
`;
}

const page = distFiles(distDir);
const clash = [...page.keys()].find((name) => name.startsWith('help/'));
if (clash) throw new Error(`the page's build holds ${clash}, but help/ belongs to the user guide`);
const list = entries(new Map([...page, ...helpFiles(helpManifest)]));
const bytes = zip(list);
const scripts = scriptNames(list);
mkdirSync(dirname(zipPath), { recursive: true });
mkdirSync(dirname(cppPath), { recursive: true });
writeFileSync(zipPath, bytes);
writeFileSync(cppPath, cppSource(scripts));
if (assetsCppPath) {
  mkdirSync(dirname(assetsCppPath), { recursive: true });
  writeFileSync(assetsCppPath, knownAssetsSource(page));
}
console.log(`web interface archive: ${list.length} entries, ${bytes.length} bytes; scripts ${scripts.join(', ')}`);
