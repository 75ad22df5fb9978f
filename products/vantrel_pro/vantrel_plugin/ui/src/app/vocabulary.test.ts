// The page's vocabulary against the C++ declarations it is generated from:
// a command renamed or added in C++ stops the page's type check.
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
import { COMMAND, EVENT, PAGE_COMMANDS, PAGE_EVENTS } from './vocabulary';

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
  it('reads every command, event and settings spelling', () => {
    const v = vocabularyFrom(headers());
    expect(Object.keys(v.COMMAND)).toHaveLength(40);
    expect(v.COMMAND.set_phase_mode).toBe('vantrel.set_phase_mode');
    expect(v.COMMAND.notice_sequence).toBe('vantrel.notice_sequence');
    expect(v.EVENT).toEqual(EVENT);
    expect(v.LANGUAGE_SETTINGS).toEqual(['system', 'en', 'ja', 'de', 'fr', 'es', 'zh-Hans']);
    expect(v.METER_SCALES).toEqual(['dbfs', 'lufs']);
    expect(v.HOVER_HELP_SETTINGS).toEqual(['shown', 'hidden']);
    expect(v.LOUDNESS_REFERENCE_RANGE).toEqual({ min: -36, max: 0 });
    expect(typeErrorsWith(headers(), 'unchanged')).toEqual([]);
  });

  it('the page sends exactly the commands it says it sends, each by its generated name', () => {
    const text = pageSources();
    expect(text).not.toMatch(/['"`]vantrel\./);
    const named = (name: string) => new RegExp(String.raw`\bCOMMAND\.${name}\b`).test(text);
    for (const [name, use] of Object.entries(PAGE_COMMANDS))
      expect([name, named(name)]).toEqual([name, use === 'sent']);
    for (const [name, use] of Object.entries(PAGE_EVENTS)) {
      expect([name, new RegExp(String.raw`\bEVENT\.${name}\b`).test(text)]).toEqual([name, use === 'handled']);
    }
    expect(Object.keys(PAGE_COMMANDS)).toEqual(Object.keys(COMMAND));
  });

  it.each([
    ['renamed', 'X(set_phase_mode, SetPhaseMode,', 'X(set_phase_kind, SetPhaseMode,', /set_phase_kind/],
    [
      'added',
      'X(open_product_page,',
      'X(open_manual, OpenManual, OpenManualRequest, EmptyReply) X(open_product_page,',
      /open_manual/,
    ],
  ])('a command %s in C++ fails the page type check until the page follows', (name, from, to, missing) => {
    const texts = headers();
    expect(texts.commands).toContain(from);
    const errors = typeErrorsWith({ ...texts, commands: texts.commands.replace(from, to) }, name);
    expect(errors.join('\n')).toMatch(missing);
  });
});
