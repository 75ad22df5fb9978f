// Theme tokens and signal colours, written as CSS variables on the document
// element at module start.

export const SIGNAL_COLORS = {
  hard: { indicator: '#f26859', foreground: '#ce6b61', background: '#7a4b46' },
  soft: { indicator: '#e1b84b', foreground: '#d4b26b', background: '#756343' },
  normal: { indicator: '#70ffdd', foreground: '#91cdbf', background: '#487f73' },
} as const;

export const THEME_TOKENS = {
  text: '#e2e2e2',
  'text-muted': '#a7a7a7',
  'text-disabled': '#777777',
  surface: '#2c2d32',
  'surface-flat': '#242529',
  'surface-raised': '#33343a',
  inset: '#1b1c1f',
  background: '#141517',
  'outline-strong': '#a1a1a1',
  'outline-subtle': '#4c4c4c',
  divider: '#52525c',
  'metal-ring': '#5a5b62',
  'dialog-surface': '#26272c',
  'dialog-accent': '#70ffdd',
  primary: '#70ffdd',
  caution: '#e1b84b',
  danger: '#f26859',
} as const;

export const WAVEFORM_COLORS = {
  grid: 'rgba(113,113,122,0.3)',
  zero: 'rgba(161,161,170,0.55)',
  inactiveTrace: 'rgba(212,212,216,0.65)',
  levelFill: 'rgb(160,160,160)',
} as const;

export function rgbTriplet(color: string): string {
  if (!/^#[0-9a-fA-F]{6}$/.test(color)) throw new Error(`theme color must be #rrggbb: ${color}`);
  const n = parseInt(color.slice(1), 16);
  return `${(n >> 16) & 255} ${(n >> 8) & 255} ${n & 255}`;
}

export function themeVariables(): Record<string, string> {
  const vars: Record<string, string> = {};
  for (const [token, color] of Object.entries(THEME_TOKENS)) {
    vars[`--theme-${token}`] = color;
    vars[`--theme-${token}-rgb`] = rgbTriplet(color);
  }
  for (const [kind, set] of Object.entries(SIGNAL_COLORS)) {
    for (const [role, color] of Object.entries(set)) {
      vars[`--signal-${kind}-${role}`] = color;
      vars[`--signal-${kind}-${role}-rgb`] = rgbTriplet(color);
    }
  }
  return vars;
}

export function applyTheme(root: HTMLElement = document.documentElement): void {
  for (const [name, value] of Object.entries(themeVariables())) root.style.setProperty(name, value);
}

export function rgba(color: string, alpha: number): string {
  return `rgba(${rgbTriplet(color).split(' ').join(',')},${alpha})`;
}
