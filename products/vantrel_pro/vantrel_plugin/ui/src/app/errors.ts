// Page errors wait in a queue; the first is shown, and logged to the plug-in
// each time a new one becomes first.

export const ERROR_KINDS = [
  'initialize',
  'internal',
  'settings',
  'load',
  'save',
  'rename',
  'delete',
  'refresh',
  'reset',
  'guide',
] as const;
export type ErrorKind = (typeof ERROR_KINDS)[number];

export interface PageError {
  kind: ErrorKind;
  detail: string;
}

export class ErrorQueue {
  private items: PageError[] = [];

  constructor(
    private readonly logFirst: (error: PageError) => void,
    private readonly changed: () => void,
  ) {}

  get first(): PageError | null {
    return this.items[0] ?? null;
  }

  push(error: PageError): void {
    if (this.items.some((e) => e.kind === error.kind && e.detail === error.detail)) return;
    this.items.push(error);
    if (this.items.length === 1) this.logFirst(error);
    this.changed();
  }

  /** Drops every error, shown or waiting. */
  clear(): void {
    if (!this.items.length) return;
    this.items = [];
    this.changed();
  }

  dismiss(): void {
    if (!this.items.length) return;
    this.items.shift();
    if (this.items.length) this.logFirst(this.items[0]);
    this.changed();
  }
}
