import { describe, expect, it } from 'vitest';
import { NO_RESULT, ParamEditQueue } from './paramEditQueue';

function scripted() {
  const sent: Array<Record<string, unknown>> = [];
  const replies: Array<() => void> = [];
  const warnings: Array<[string, Record<string, unknown>]> = [];
  let failType: string | null = null;
  let inFlight = 0;
  let maxInFlight = 0;
  const queue = new ParamEditQueue(
    (command) => {
      sent.push(command);
      inFlight++;
      maxInFlight = Math.max(maxInFlight, inFlight);
      return new Promise((resolve, reject) =>
        replies.push(() => {
          inFlight--;
          if (command.type === failType) reject(new Error('[INTERNAL] boom'));
          else resolve({ ok: true, n: sent.length });
        }),
      );
    },
    (message, data) => warnings.push([message, data]),
  );
  const answerAll = async (): Promise<void> => {
    for (let i = 0; i < 100; i++) {
      await new Promise((r) => setTimeout(r, 0));
      const next = replies.shift();
      if (!next) {
        await new Promise((r) => setTimeout(r, 0));
        if (!replies.length) return;
        continue;
      }
      next();
    }
  };
  return { queue, sent, warnings, answerAll, fail: (t: string) => (failType = t), maxInFlight: () => maxInFlight };
}

describe('ParamEditQueue', () => {
  it('sends a read in turn after what came before it, and what comes after it without waiting for its reply', async () => {
    const s = scripted();
    const flush = () => new Promise((r) => setTimeout(r, 0));
    s.queue.begin(7);
    s.queue.value(7, 0.4);
    let readReply = () => {};
    const read = s.queue.sendInTurn(() => {
      s.sent.push({ type: 'read' });
      return new Promise((resolve) => (readReply = () => resolve('read')));
    });
    s.queue.end(7);
    await flush();
    expect(s.sent.map((c) => c.type)).toEqual(['core.param_edit.begin']);
    // Each reply lets the next go; the read's own reply is still to come when the end goes.
    await s.answerAll();
    expect(s.sent.map((c) => c.type)).toEqual([
      'core.param_edit.begin',
      'core.param_edit.value',
      'read',
      'core.param_edit.end',
    ]);
    readReply();
    await expect(read).resolves.toBe('read');
  });

  it('runs other commands in the order made: a value made after one never joins a flush before it', async () => {
    const s = scripted();
    s.queue.value(7, 0.1);
    const stepped = s.queue.run(() => {
      s.sent.push({ type: 'step' });
      return Promise.resolve('stepped');
    });
    s.queue.value(7, 0.2);
    s.queue.value(7, 0.3);
    await s.answerAll();
    await expect(stepped).resolves.toBe('stepped');
    expect(s.sent).toEqual([
      { type: 'core.param_edit.value', param_id: 7, value: 0.1 },
      { type: 'step' },
      { type: 'core.param_edit.value', param_id: 7, value: 0.3 },
    ]);
    expect(s.maxInFlight()).toBe(1);
  });

  it("answers a command's failure to its caller and goes on with the rest", async () => {
    const s = scripted();
    const failed = expect(s.queue.run(() => Promise.reject(new Error('lost')))).rejects.toThrow('lost');
    const after = s.queue.value(7, 0.5);
    await s.answerAll();
    await failed;
    await expect(after).resolves.not.toBe(NO_RESULT);
  });

  it('sends begin, coalesced values and end in order, one command at a time', async () => {
    const s = scripted();
    s.queue.begin(7);
    const waits = [0.1, 0.2, 0.3, 0.4].map((v) => s.queue.value(7, v));
    s.queue.value(8, 0.9);
    s.queue.end(7);
    await s.answerAll();
    expect(s.sent).toEqual([
      { type: 'core.param_edit.begin', param_id: 7 },
      { type: 'core.param_edit.value', param_id: 7, value: 0.4 },
      { type: 'core.param_edit.value', param_id: 8, value: 0.9 },
      { type: 'core.param_edit.end', param_id: 7 },
    ]);
    expect(s.maxInFlight()).toBe(1);
    const results = await Promise.all(waits);
    expect(new Set(results.map((r) => JSON.stringify(r))).size).toBe(1);
  });

  it('a fast drag sends at most one value per round trip', async () => {
    const s = scripted();
    s.queue.begin(1);
    for (let i = 0; i < 50; i++) {
      s.queue.value(1, i / 50);
      if (i % 10 === 9) await s.answerAll();
    }
    s.queue.end(1);
    await s.answerAll();
    const values = s.sent.filter((c) => c.type === 'core.param_edit.value');
    expect(values.length).toBeLessThanOrEqual(6);
    expect(values.at(-1)).toEqual({ type: 'core.param_edit.value', param_id: 1, value: 49 / 50 });
  });

  it('logs failures, resolves waiters with no result and goes on', async () => {
    const s = scripted();
    s.fail('core.param_edit.value');
    const begin = s.queue.begin(3);
    const value = s.queue.value(3, 0.5);
    const end = s.queue.end(3);
    await s.answerAll();
    expect(await begin).not.toBe(NO_RESULT);
    expect(await value).toBe(NO_RESULT);
    expect(await end).not.toBe(NO_RESULT);
    expect(s.warnings).toEqual([['Parameter value edit failed', { param_id: 3, error: '[INTERNAL] boom' }]]);
  });

  it('resolves an absent id at once with no result', async () => {
    const s = scripted();
    expect(await s.queue.value(undefined, 1)).toBe(NO_RESULT);
    expect(await s.queue.begin(undefined)).toBe(NO_RESULT);
    expect(s.sent).toEqual([]);
  });
});
