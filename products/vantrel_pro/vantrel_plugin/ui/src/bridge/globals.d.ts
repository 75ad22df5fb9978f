// Globals the web view's bootstrap and the early diagnostics script provide.
export {};

declare global {
  interface BootstrapChannel {
    id: number;
    onmessage: (message: unknown) => void;
    toIPC(): string;
    close(): void;
  }
  interface PageDiagnosticRecord {
    event: 'html' | 'script' | 'rendered' | 'error';
    kind?: string;
    file?: string;
    line?: number;
    column?: number;
    detail?: string;
  }
  interface Window {
    __QUOR_INTERNALS__?: unknown;
    invoke?: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
    Channel?: new (onmessage?: (message: unknown) => void) => BootstrapChannel;
    __vantrelPageDiagnostics?: {
      send(record: PageDiagnosticRecord): void;
      reportError(error: unknown): void;
    };
    /** Globals of the other web-view application framework the bridge can serve. */
    __EMBEDDED_APP_INTERNALS__?: unknown;
  }
}
