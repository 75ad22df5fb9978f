// The page's vocabulary against the C++ declarations it is generated from:
// a command renamed or added, or an event added, in C++ stops the page's type
// check; and the page uses exactly the commands and events it says it uses.
// (That the page type-checks against today's declarations is `npm run check`.)
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import ts from 'typescript';
import { afterAll, describe, expect, it } from 'vitest';
import {
  VOCABULARY_HEADERS,
  vocabularyFrom,
  vocabularyModuleText,
  type VocabularyTexts,
} from '../../scripts/gen-parameters.mjs';
import { PAGE_COMMANDS, PAGE_EVENTS } from './vocabulary';

const src = join(import.meta.dirname, '..');
const headers = (): VocabularyTexts =>
  Object.fromEntries(
    Object.entries(VOCABULARY_HEADERS).map(([part, path]) => [part, readFileSync(path, 'utf8')]),
  ) as VocabularyTexts;

/** The page's sources (tests and generated modules left out), as one text. */
function pageSources(dir = src): string {
  return readdirSync(dir, { withFileTypes: true })
    .map((e) => {
      const path = join(dir, e.name);
      if (e.isDirectory()) return e.name === 'generated' ? '' : pageSources(path);
      return /\.tsx?$/.test(e.name) && !/\.(test|bench)\.tsx?$/.test(e.name) ? readFileSync(path, 'utf8') : '';
    })
    .join('\n');
}

const scratch = mkdtempSync(join(tmpdir(), 'vantrel-vocabulary-'));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

/** The type errors of app/vocabulary.ts against the vocabulary generated from `texts`. */
function typeErrorsWith(texts: VocabularyTexts, name: string): string[] {
  const root = join(scratch, name);
  mkdirSync(join(root, 'app'), { recursive: true });
  mkdirSync(join(root, 'generated'), { recursive: true });
  writeFileSync(join(root, 'generated', 'vocabulary.ts'), vocabularyModuleText(vocabularyFrom(texts)));
  writeFileSync(join(root, 'app', 'vocabulary.ts'), readFileSync(join(src, 'app', 'vocabulary.ts'), 'utf8'));
  const program = ts.createProgram([join(root, 'app', 'vocabulary.ts')], {
    strict: true,
    noEmit: true,
    target: ts.ScriptTarget.ES2020,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    lib: ['lib.es2022.d.ts'],
    types: [],
  });
  return ts
    .getPreEmitDiagnostics(program)
    .map((d) => ts.flattenDiagnosticMessageText(d.messageText, '\n'))
    .filter((text) => text !== '');
}

describe('vocabulary from the C++ declarations', () => {
  it('the page sends exactly the commands it says it sends, each by its generated name', () => {
    const text = pageSources();
    expect(text).not.toMatch(/['"`]vantrel\./);
    const named = (name: string) => new RegExp(String.raw`\bCOMMAND\.${name}\b`).test(text);
    for (const [name, use] of Object.entries(PAGE_COMMANDS))
      expect([name, named(name)]).toEqual([name, use === 'sent']);
    for (const [name, use] of Object.entries(PAGE_EVENTS)) {
      expect([name, new RegExp(String.raw`\bEVENT\.${name}\b`).test(text)]).toEqual([name, use === 'handled']);
    }
  });

  it.each([
    [
      'a command renamed',
      'commands',
      'X(set_phase_mode, SetPhaseMode,',
      'X(set_phase_kind, SetPhaseMode,',
      /set_phase_kind/,
    ],
    [
      'a command added',
      'commands',
      'X(open_product_page,',
      'X(open_manual, OpenManual, OpenManualRequest, EmptyReply) X(open_product_page,',
      /open_manual/,
    ],
    [
      'an event added',
      'events',
      'inline constexpr std::string_view kLatencyChangedEvent',
      'inline constexpr std::string_view kMeterResetEvent = "vantrel.meter_reset.v1";\n' +
        'inline constexpr std::string_view kLatencyChangedEvent',
      /meter_reset/,
    ],
  ] as const)('%s in C++ fails the page type check until the page follows', (name, part, from, to, missing) => {
    const texts = headers();
    expect(texts[part]).toContain(from);
    const errors = typeErrorsWith({ ...texts, [part]: texts[part].replace(from, to) }, name.replaceAll(' ', '-'));
    expect(errors.join('\n')).toMatch(missing);
  });
});
