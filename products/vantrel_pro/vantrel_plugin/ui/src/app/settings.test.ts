import { describe, expect, it } from 'vitest';
import type { DeviceState } from './deviceTypes';
import { ParamEditQueue } from './paramEditQueue';
import { settingOperations } from './settings';
import type { StoreCore } from './storeCore';

// A store core whose commands wait for answer() and reach the plug-in in order.
function core(linked: boolean) {
  let device = { clipBoundsLink: { linked } } as unknown as DeviceState;
  const plugin = { linked };
  const waiting: Array<() => void> = [];
  const raised: string[] = [];
  const queue = new ParamEditQueue(
    () => Promise.resolve(null),
    () => {},
  );
  const c: StoreCore = {
    get device() {
      return device;
    },
    update: (change) => (device = { ...device, ...change }),
    execute: () => Promise.reject(new Error('unused')),
    executeInOrder: <T>(command: Record<string, unknown>) =>
      queue.run(
        () =>
          new Promise<T>((resolve, reject) =>
            waiting.push(() => {
              if (command.fail) reject(new Error('refused'));
              plugin.linked = command.linked as boolean;
              resolve({ linked: plugin.linked } as T);
            }),
          ),
      ),
    readInOrder: () => Promise.reject(new Error('unused')),
    awaitCommand: () => Promise.resolve(),
    raise: (_kind, detail) => raised.push(detail),
  };
  const answer = async () => {
    for (let i = 0; i < 20; i++) {
      await new Promise((r) => setTimeout(r, 0));
      waiting.shift()?.();
    }
  };
  return { c, plugin, shown: () => device.clipBoundsLink.linked, answer, raised };
}

describe('settingOperations', () => {
  it('shows a choice at once, so a second click acts on the first, and the last click wins', async () => {
    const t = core(false);
    const ops = settingOperations(t.c);
    void ops.setClipBoundsLinked(!t.shown());
    expect(t.shown()).toBe(true);
    void ops.setClipBoundsLinked(!t.shown());
    expect(t.shown()).toBe(false);
    await t.answer();
    expect(t.plugin.linked).toBe(false);
    expect(t.shown()).toBe(false);
  });

  it('keeps the pending choice shown while an earlier reply arrives', async () => {
    const t = core(false);
    const ops = settingOperations(t.c);
    void ops.setClipBoundsLinked(true);
    const last = ops.setClipBoundsLinked(false);
    await new Promise((r) => setTimeout(r, 0));
    // Only the first command has been answered yet.
    expect(t.shown()).toBe(false);
    await t.answer();
    await last;
    expect(t.shown()).toBe(false);
  });
});
