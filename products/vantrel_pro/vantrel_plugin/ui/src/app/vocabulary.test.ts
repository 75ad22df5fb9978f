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
import { PAGE_COMMANDS, PAGE_EVENTS, PAGE_GUI_COMMANDS } from './vocabulary';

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

/**
 * The type errors of app/vocabulary.ts against the vocabulary generated from
 * each of `variants`, by variant name: one program checks them all.
 */
function typeErrorsWith(variants: Record<string, VocabularyTexts>): Record<string, string> {
  const roots = Object.keys(variants).map((name) => {
    const root = join(scratch, name);
    mkdirSync(join(root, 'app'), { recursive: true });
    mkdirSync(join(root, 'generated'), { recursive: true });
    writeFileSync(join(root, 'generated', 'vocabulary.ts'), vocabularyModuleText(vocabularyFrom(variants[name])));
    writeFileSync(join(root, 'app', 'vocabulary.ts'), readFileSync(join(src, 'app', 'vocabulary.ts'), 'utf8'));
    return [name, join(root, 'app', 'vocabulary.ts')] as const;
  });
  const program = ts.createProgram(
    roots.map(([, file]) => file),
    {
      strict: true,
      noEmit: true,
      target: ts.ScriptTarget.ES2020,
      module: ts.ModuleKind.ESNext,
      moduleResolution: ts.ModuleResolutionKind.Bundler,
      lib: ['lib.es2022.d.ts'],
      types: [],
    },
  );
  return Object.fromEntries(
    roots.map(([name, file]) => [
      name,
      ts
        .getPreEmitDiagnostics(program, program.getSourceFile(file))
        .map((d) => ts.flattenDiagnosticMessageText(d.messageText, '\n'))
        .join('\n'),
    ]),
  );
}

describe('vocabulary from the C++ declarations', () => {
  it('the page sends exactly the commands it says it sends, each by its generated name', () => {
    const text = pageSources();
    expect(text).not.toMatch(/['"`](vantrel|core)\./);
    const named = (name: string) => new RegExp(String.raw`\bCOMMAND\.${name}\b`).test(text);
    for (const [name, use] of Object.entries(PAGE_COMMANDS))
      expect([name, named(name)]).toEqual([name, use === 'sent']);
    for (const [name, use] of Object.entries(PAGE_GUI_COMMANDS)) {
      expect(text).not.toContain(`'${name}'`);
      expect([name, new RegExp(String.raw`\bGUI_COMMAND\.${name}\b`).test(text)]).toEqual([name, use === 'sent']);
    }
    for (const [name, use] of Object.entries(PAGE_EVENTS)) {
      expect([name, new RegExp(String.raw`\bEVENT\.${name}\b`).test(text)]).toEqual([name, use === 'handled']);
    }
  });

  // One type check of the whole page: seconds of CPU, more on a loaded machine.
  it('a command renamed or added, a GUI command renamed or an event added in C++ fails the page type check', () => {
    const texts = headers();
    const cases = [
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
        'a GUI command renamed',
        'guiCommands',
        'kWriteToLogCommand = "write_to_log"',
        'kWriteToLogCommand = "append_to_log"',
        /append_to_log/,
      ],
      [
        'an event added',
        'events',
        'inline constexpr std::string_view kLatencyChangedEvent',
        'inline constexpr std::string_view kMeterResetEvent = "vantrel.meter_reset.v1";\n' +
          'inline constexpr std::string_view kLatencyChangedEvent',
        /meter_reset/,
      ],
    ] as const;
    const variants: Record<string, VocabularyTexts> = {};
    for (const [name, part, from, to] of cases) {
      expect(texts[part]).toContain(from);
      variants[name.replaceAll(' ', '-')] = { ...texts, [part]: texts[part].replace(from, to) };
    }
    const errors = typeErrorsWith(variants);
    for (const [name, , , , missing] of cases)
      expect([name, errors[name.replaceAll(' ', '-')]]).toEqual([name, expect.stringMatching(missing)]);
  }, 120_000);
});
