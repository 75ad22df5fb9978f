import { describe, expect, it } from 'vitest';
import type { FrontendRuntime } from './frontendRuntime';
import { ResizeDragController } from './resizeDrag';

function fakeRuntime() {
  const sent: Array<[string, unknown]> = [];
  const pending: Array<() => void> = [];
  const runtime = {
    beginGuiResizeDrag: (r: unknown) => (sent.push(['begin', r]), Promise.resolve()),
    endGuiResizeDrag: (r: unknown) => (sent.push(['end', r]), Promise.resolve()),
    requestGuiResize: (r: unknown) => {
      sent.push(['request', r]);
      return new Promise<void>((resolve) => pending.push(resolve));
    },
  } as unknown as FrontendRuntime;
  const answer = async (): Promise<void> => {
    pending.shift()?.();
    await new Promise((r) => setTimeout(r, 0));
  };
  return { runtime, sent, answer, pending };
}

const at = (screenX: number, screenY: number) => ({ screenX, screenY });

describe('ResizeDragController', () => {
  it('keeps one request in flight with the latest size and ends after the last reply', async () => {
    const { runtime, sent, answer } = fakeRuntime();
    let finished = 0;
    const c = new ResizeDragController(runtime, () => finished++);
    expect(c.begin(at(100, 100), 800, 600)).toBe(1);
    c.move(at(110, 105));
    c.move(at(120, 110));
    c.move(at(130.4, 120.6));
    expect(sent).toEqual([
      ['begin', { dragId: 1, width: 800, height: 600 }],
      ['request', { width: 810, height: 605, dragId: 1 }],
    ]);
    c.release(at(140, 130));
    expect(sent.at(-1)?.[0]).toBe('request');
    await answer();
    expect(sent.at(-1)).toEqual(['request', { width: 840, height: 630, dragId: 1 }]);
    expect(finished).toBe(0);
    await answer();
    expect(sent.at(-1)).toEqual(['end', { dragId: 1 }]);
    expect(finished).toBe(1);
  });

  it('numbers drags 1, 2, 3 and ends at once on cancel', () => {
    const { runtime, sent } = fakeRuntime();
    const c = new ResizeDragController(runtime);
    for (const id of [1, 2, 3]) {
      expect(c.begin(at(0, 0), 10, 10)).toBe(id);
      c.cancel();
      expect(sent.at(-1)).toEqual(['end', { dragId: id }]);
    }
  });

  it('keeps begin and end paired and in order when a second drag starts within one round trip', async () => {
    const { runtime, sent, answer, pending } = fakeRuntime();
    const c = new ResizeDragController(runtime);
    c.begin(at(0, 0), 800, 600);
    c.move(at(10, 10));
    c.release(at(10, 10));
    c.begin(at(0, 0), 810, 610);
    c.move(at(5, 5));
    c.release(at(5, 5));
    c.begin(at(0, 0), 815, 615);
    c.cancel();
    while (pending.length) await answer();
    expect(sent).toEqual([
      ['begin', { dragId: 1, width: 800, height: 600 }],
      ['request', { width: 810, height: 610, dragId: 1 }],
      ['end', { dragId: 1 }],
      ['begin', { dragId: 2, width: 810, height: 610 }],
      ['request', { width: 815, height: 615, dragId: 2 }],
      ['end', { dragId: 2 }],
      ['begin', { dragId: 3, width: 815, height: 615 }],
      ['end', { dragId: 3 }],
    ]);
  });

  it('never asks for less than one pixel', () => {
    const { runtime, sent } = fakeRuntime();
    const c = new ResizeDragController(runtime);
    c.begin(at(0, 0), 10, 10);
    c.move(at(-50, -50));
    expect(sent.at(-1)).toEqual(['request', { width: 1, height: 1, dragId: 1 }]);
  });
});
