// The page's one ordered outbox: parameter edits and every other command that
// changes the plug-in's state run on one promise chain, so they reach the
// plug-in in the order the user made them and never overlap. Values are
// coalesced per parameter while a flush is pending, so a fast drag sends at
// most one value per parameter per round trip; a value never joins a flush
// queued before a later command. A read that must see those changes (is the
// active preset changed?) takes its turn on the chain without holding up
// what follows it.

import { STANDARD_COMMAND } from './vocabulary';

export type ExecuteCommand = (command: Record<string, unknown>) => Promise<unknown>;
export type WarnLog = (message: string, data: Record<string, unknown>) => void;

type Waiter = (result: unknown) => void;

interface Batch {
  values: Map<number, { value: number; waiters: Waiter[] }>;
}

/** What a failed or absent command resolves with. */
export const NO_RESULT: unique symbol = Symbol('no result');
export type EditResult = unknown | typeof NO_RESULT;

export class ParamEditQueue {
  private chain: Promise<void> = Promise.resolve();
  private batch: Batch | null = null;

  constructor(
    private readonly execute: ExecuteCommand,
    private readonly warn: WarnLog,
  ) {}

  begin(id: number | undefined): Promise<EditResult> {
    return this.gestureCommand(STANDARD_COMMAND.param_edit_begin, id);
  }

  end(id: number | undefined): Promise<EditResult> {
    return this.gestureCommand(STANDARD_COMMAND.param_edit_end, id);
  }

  value(id: number | undefined, value: number): Promise<EditResult> {
    if (id === undefined) return Promise.resolve(NO_RESULT);
    return new Promise((resolve) => {
      let batch = this.batch;
      if (!batch) {
        batch = { values: new Map() };
        this.batch = batch;
        const queued = batch;
        this.append(() => this.flush(queued));
      }
      const entry = batch.values.get(id);
      if (entry) {
        entry.value = value;
        entry.waiters.push(resolve);
      } else {
        batch.values.set(id, { value, waiters: [resolve] });
      }
    });
  }

  /** Runs `command` after everything queued so far; answers its outcome. */
  run<T>(command: () => Promise<T>): Promise<T> {
    this.batch = null;
    return new Promise<T>((resolve, reject) => {
      this.append(() => command().then(resolve, reject));
    });
  }

  /**
   * Sends `command` once everything queued so far has finished, and lets
   * what is queued after it go without waiting for its reply: a read that
   * sees every change made before it and holds up none made after it.
   */
  sendInTurn<T>(command: () => Promise<T>): Promise<T> {
    this.batch = null;
    return new Promise<T>((resolve, reject) => {
      this.append(async () => {
        command().then(resolve, reject);
      });
    });
  }

  /** Resolves once every command issued so far has finished. */
  idle(): Promise<void> {
    return this.chain;
  }

  private gestureCommand(type: string, id: number | undefined): Promise<EditResult> {
    if (id === undefined) return Promise.resolve(NO_RESULT);
    this.batch = null;
    return new Promise((resolve) => {
      this.append(async () => {
        try {
          resolve(await this.execute({ type, param_id: id }));
        } catch (error) {
          this.warn('Parameter edit failed', { error: errorText(error) });
          resolve(NO_RESULT);
        }
      });
    });
  }

  private async flush(batch: Batch): Promise<void> {
    if (this.batch === batch) this.batch = null;
    for (const [id, { value, waiters }] of batch.values) {
      let result: EditResult;
      try {
        result = await this.execute({ type: STANDARD_COMMAND.param_edit_value, param_id: id, value });
      } catch (error) {
        this.warn('Parameter value edit failed', { param_id: id, error: errorText(error) });
        result = NO_RESULT;
      }
      for (const w of waiters) w(result);
    }
  }

  private append(step: () => Promise<void>): void {
    this.chain = this.chain.then(step, step);
  }
}

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : String(error);
}
