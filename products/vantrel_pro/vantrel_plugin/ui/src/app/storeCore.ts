// What the store's parts share: the web view they talk to, the device state
// they read and change, the device command road, and the error queue. The
// DeviceStore implements the core.
import type { FrontendRuntimeContext, LogEntry } from '../bridge/frontendRuntime';
import type { ConnectionLoss } from '../bridge/webviewBridge';
import type { DeviceState } from './deviceTypes';
import type { ErrorKind } from './errors';
import type { LocaleTexts } from '../content/locale';
import { errorText } from './paramEditQueue';

/** What the store needs of the web view; the frontend runtime in the page. */
export interface Backend {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  createChannel(onMessage: (message: unknown) => void): unknown;
  writeToLog(entry: LogEntry): Promise<unknown>;
  getFrontendRuntimeContext(): Promise<FrontendRuntimeContext>;
  /** Where the connection to the plug-in can be lost (the browser road): tells each loss and each return. */
  onConnectionLost?(onLost: (loss: ConnectionLoss) => void, onRestored?: () => void): () => void;
}

export interface StoreCore {
  /** The device state once started, else null. */
  readonly device: DeviceState | null;
  /** Whether the link to the plug-in is down now: a reply lost with it is no failure to tell. */
  readonly isLost?: boolean;
  /** Merges a change into the device state and tells the screens. */
  update(change: Partial<DeviceState>): void;
  /** Runs a device command that only reads, and answers its result. */
  execute<T = unknown>(command: Record<string, unknown>): Promise<T>;
  /** Runs a device command that changes state, after every such command made before it; answers its result. */
  executeInOrder<T = unknown>(command: Record<string, unknown>): Promise<T>;
  /**
   * Runs a device command that only reads, after every command that changes
   * state made before it, holding up none made after it; answers its result.
   */
  readInOrder<T = unknown>(command: Record<string, unknown>): Promise<T>;
  /** Runs a device command whose result is not used. */
  awaitCommand(command: Record<string, unknown>): Promise<void>;
  /** Shows an error of `kind` (queued behind any shown one). */
  raise(kind: ErrorKind, detail: string): void;
  /** Tells the outcome of a user's action once, in words, to assistive technology. */
  announce?(key: AnnouncementKey, subject?: Words): void;
}

/**
 * The detail of a failure found once the link was back: the plug-in does not
 * hold the change whose reply the lost link took.
 */
export const LOST_REPLY = 'The link to the plugin was lost before it answered, and the change is not in its state.';

/** The outcomes the page tells (texts in the locale tables' `access` part). */
export type AnnouncementKey =
  | 'presetSaved'
  | 'presetRenamed'
  | 'presetUpdated'
  | 'presetLoaded'
  | 'presetDeleted'
  | 'settingApplied'
  | 'actionDone'
  | 'linkBack'
  | 'linkHeldOn'
  | 'linkHeldOff';

/**
 * Words of an outcome: fixed (a preset's name) or read from the locale texts
 * in force when it is told (an outcome that changes the language is told
 * wholly in the new one).
 */
export type Words = string | ((t: LocaleTexts) => string);

/** One told outcome; `seq` tells a repeated outcome from the one before it. */
export interface Announcement {
  key: AnnouncementKey;
  subject: Words;
  seq: number;
}

/**
 * How a command goes: a change through the ordered outbox; a read at once;
 * or a read in the outbox's order, which answers from every change the page
 * made before it (a state the page's own changes move, such as whether the
 * active preset is changed).
 */
export type CommandRoad = 'change' | 'read' | 'readInOrder';

/**
 * Runs a command whose reply changes the page's state, by `road`; a failure
 * is raised as `kind`. Answers success.
 */
export async function runSetter<T>(
  core: StoreCore,
  kind: ErrorKind,
  command: Record<string, unknown>,
  apply: (reply: T) => Partial<DeviceState>,
  road: CommandRoad = 'change',
): Promise<boolean> {
  try {
    const reply = await (road === 'read'
      ? core.execute<T>(command)
      : road === 'readInOrder'
        ? core.readInOrder<T>(command)
        : core.executeInOrder<T>(command));
    core.update(apply(reply));
    return true;
  } catch (e) {
    // A reply the lost link took with it may have been a success: the state is read anew when it is back.
    if (!core.isLost) core.raise(kind, errorText(e));
    return false;
  }
}

/** Runs a command without a state change; a failure is raised as `kind`. Answers success. */
export async function runAction(core: StoreCore, kind: ErrorKind, command: Record<string, unknown>): Promise<boolean> {
  try {
    await core.executeInOrder(command);
    return true;
  } catch (e) {
    if (!core.isLost) core.raise(kind, errorText(e));
    return false;
  }
}
