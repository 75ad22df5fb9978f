// Loads the fake bootstrap and scripted device into the test window.
import { fakeBootstrapSource } from '../../testing/fake-bootstrap-source.mjs';

export interface FakeCommand {
  type: string;
  [key: string]: unknown;
}

export interface FakeDevice {
  log: Array<{ cmd: string; args: Record<string, unknown>; at: number }>;
  state: Record<string, unknown> & { noticeSequence: number; language: string; consent: boolean | null };
  params: Array<{ param_id: number; display_name: string; value: number }>;
  commands(type?: string): FakeCommand[];
  setTelemetry(mode: 'silent' | 'clipping' | 'hidden' | 'stopped'): void;
  /** Every reply from now on comes `ms` after its request. */
  setLatency(ms: number): void;
  newSession(): void;
  failNext(type: string, text: string): void;
  emitCustom(payload: Record<string, unknown>): void;
  loseConnection(code: number, reason: string): void;
  emitParams(values: Array<{ param_id: number; value: number }>): void;
  backendError(code: string, message: string): void;
  paramId(name: string): number;
}

type TestWindow = Window & { __fakeDeviceConfig?: unknown; __fakeDevice?: FakeDevice; ipc?: unknown };

const source = fakeBootstrapSource();

export function installFakeHost(config: Record<string, unknown> = {}): FakeDevice {
  const w = window as TestWindow;
  for (const key of ['__QUOR_INTERNALS__', 'invoke', 'Channel', 'ipc', '__fakeDevice'])
    delete (w as unknown as Record<string, unknown>)[key];
  w.__fakeDeviceConfig = { latencyMs: 0, ...config };
  new Function(source)();
  return w.__fakeDevice!;
}

export function removeFakeHost(): void {
  const w = window as unknown as Record<string, unknown>;
  for (const key of ['__QUOR_INTERNALS__', 'invoke', 'Channel', 'ipc', '__fakeDevice', '__fakeDeviceConfig'])
    delete w[key];
}

/** Lets timers of 0 ms and promise chains run. */
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setTimeout(r, 0));
}
