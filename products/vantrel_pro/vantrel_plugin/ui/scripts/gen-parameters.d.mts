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
export const PARAMETER_HEADER: string;
export const PARAMETER_MODULE: string;
export function keyOf(name: string): string;
export function parameterTableFrom(header: string): ParameterRow[];
export function parameterModuleText(rows: ParameterRow[]): string;
export function writeParameterModule(header?: string, output?: string): boolean;
