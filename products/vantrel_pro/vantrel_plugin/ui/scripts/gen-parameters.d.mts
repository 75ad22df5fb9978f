// Types of gen-parameters.mjs for the TypeScript code that calls it.
export interface ParameterRow {
  key: string;
  name: string;
  kind: 'Decibel' | 'Percent' | 'Bipolar' | 'Toggle';
  unit: string;
  min: number;
  max: number;
  defaultValue: number;
  recalledByPresets: boolean;
}
/** The headers of scripts/generator-inputs.txt by part, as absolute paths. */
export function generatorInputs(list?: string): Record<string, string>;
export const PARAMETER_HEADER: string;
export const PARAMETER_MODULE: string;
export function keyOf(name: string): string;
export function parameterTableFrom(header: string): ParameterRow[];
export function parameterModuleText(rows: ParameterRow[]): string;
/** The header texts the vocabulary is read from, by part (paths in VOCABULARY_HEADERS). */
export type VocabularyTexts = Record<
  | 'commands'
  | 'editorCommands'
  | 'guiCommands'
  | 'standardCommands'
  | 'events'
  | 'editorEvents'
  | 'backendEvents'
  | 'settings'
  | 'modes'
  | 'bridge'
  | 'browserBootstrap',
  string
>;
export interface Vocabulary {
  COMMAND: Record<string, string>;
  GUI_COMMAND: Record<string, string>;
  STANDARD_COMMAND: Record<string, string>;
  CHANNEL_TAG: Record<string, string>;
  MONITOR_MODES: string[];
  PHASE_MODES: string[];
  FRAME_RATES: number[];
  REFUSED_CLOSE_CODE: number;
  BRIDGE_LOST_EVENT: string;
  EVENT: Record<string, string>;
  LANGUAGE_SETTINGS: string[];
  METER_SCALES: string[];
  HOVER_HELP_SETTINGS: string[];
  LOUDNESS_REFERENCE_RANGE: { min: number; max: number };
}
export const VOCABULARY_HEADERS: { [Part in keyof VocabularyTexts]: string };
export const VOCABULARY_MODULE: string;
export function vocabularyFrom(texts: VocabularyTexts): Vocabulary;
export function vocabularyModuleText(vocabulary: Vocabulary): string;
export function writeParameterModule(
  header?: string,
  output?: string,
  vocabularyHeaders?: { [Part in keyof VocabularyTexts]: string },
  vocabularyOutput?: string,
): boolean;
