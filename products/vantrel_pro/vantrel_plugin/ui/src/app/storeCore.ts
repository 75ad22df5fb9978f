// What the store's parts share: the device state they read and change, the
// device command road, and the error queue. The DeviceStore implements it.
import type { DeviceState } from './deviceTypes';
import type { ErrorKind } from './errors';
import { errorText } from './paramEditQueue';

export interface StoreCore {
  /** The device state once started, else null. */
  readonly device: DeviceState | null;
  /** Merges a change into the device state and tells the screens. */
  update(change: Partial<DeviceState>): void;
  /** Runs a device command and answers its result. */
  execute<T = unknown>(command: Record<string, unknown>): Promise<T>;
  /** Runs a device command whose result is not used. */
  awaitCommand(command: Record<string, unknown>): Promise<void>;
  /** Shows an error of `kind` (queued behind any shown one). */
  raise(kind: ErrorKind, detail: string): void;
}

/** Runs a command whose reply changes the state; a failure is raised as `kind`. Answers success. */
export async function runSetter<T>(
  core: StoreCore,
  kind: ErrorKind,
  command: Record<string, unknown>,
  apply: (reply: T) => Partial<DeviceState>,
): Promise<boolean> {
  try {
    const reply = await core.execute<T>(command);
    core.update(apply(reply));
    return true;
  } catch (e) {
    core.raise(kind, errorText(e));
    return false;
  }
}

/** Runs a command without a state change; a failure is raised as `kind`. Answers success. */
export async function runAction(core: StoreCore, kind: ErrorKind, command: Record<string, unknown>): Promise<boolean> {
  try {
    await core.awaitCommand(command);
    return true;
  } catch (e) {
    core.raise(kind, errorText(e));
    return false;
  }
}
