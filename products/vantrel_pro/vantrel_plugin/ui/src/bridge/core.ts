// Invoke and Channel over the globals of the other web-view application
// framework. Loaded only when that framework is detected; never inside the
// plug-in, where the quor bootstrap is present.

interface EmbeddedInternals {
  invoke(cmd: string, args: unknown): Promise<unknown>;
  transformCallback(callback: (message: unknown) => void, once?: boolean): number;
}

function internals(): EmbeddedInternals {
  return window.__EMBEDDED_APP_INTERNALS__ as EmbeddedInternals;
}

export function invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  return internals().invoke(cmd, args);
}

export class Channel {
  readonly id: number;
  onmessage: (message: unknown) => void;

  constructor(onmessage?: (message: unknown) => void) {
    this.onmessage = onmessage ?? (() => {});
    this.id = internals().transformCallback((raw) => {
      const m = raw as { message?: unknown };
      this.onmessage(m.message);
    });
  }

  toIPC(): string {
    return `__CHANNEL__:${this.id}`;
  }

  close(): void {}
}
