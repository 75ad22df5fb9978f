import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost, settle } from '../test/fakeHost';
import { createChannel, detectEnvironment, invoke } from './webviewBridge';

afterEach(() => {
  removeFakeHost();
  vi.useRealTimers();
});

describe('webview bridge', () => {
  it('recognises the web view by its internals and forwards invoke', async () => {
    const device = installFakeHost();
    expect(detectEnvironment()).toBe('quor');
    await expect(invoke('get_plugin_info')).resolves.toEqual({ plugin_name: 'Vantrel Pro' });
    expect(device.log[0]).toMatchObject({ cmd: 'get_plugin_info', args: {} });
  });

  it('fails with the fixed texts when invoke or the environment is missing', async () => {
    expect(detectEnvironment()).toBe('unknown');
    await expect(invoke('x')).rejects.toThrow('No compatible WebView environment detected');
    (window as unknown as Record<string, unknown>).__QUOR_INTERNALS__ = {};
    await expect(invoke('x')).rejects.toThrow('quor invoke not available');
  });

  it('rejects with the host error text', async () => {
    installFakeHost();
    await expect(invoke('no_such_command')).rejects.toThrow('Command not found: no_such_command');
  });

  it('serialises a channel to its token and delivers messages in index order', async () => {
    installFakeHost();
    const got: unknown[] = [];
    const channel = createChannel((m) => got.push(m));
    const token = JSON.parse(JSON.stringify({ channel })).channel as string;
    expect(token).toMatch(/^__CHANNEL__:\d+$/);
    const id = Number(token.split(':')[1]);
    const internals = window.__QUOR_INTERNALS__ as { runCallback(id: number, v: unknown): void };
    internals.runCallback(id, { message: 'b', index: 1 });
    internals.runCallback(id, { message: 'a', index: 0 });
    internals.runCallback(id, { message: 'c', index: 2 });
    expect(got).toEqual(['a', 'b', 'c']);
  });

  it('waits 100 ms for a late Channel class and keeps the handler set meanwhile', async () => {
    (window as unknown as Record<string, unknown>).__QUOR_INTERNALS__ = {};
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const channel = createChannel();
    expect(channel.toJSON()).toMatch(/^__CHANNEL__:pending_[0-9a-z]{9}$/);
    expect(warn).toHaveBeenCalled();
    const got: unknown[] = [];
    channel.onmessage = (m) => got.push(m);
    installFakeHost();
    await vi.waitFor(() => expect(channel.ready).toBe(true), { timeout: 4000, interval: 10 });
    const id = Number(channel.toJSON().split(':')[1]);
    (window.__QUOR_INTERNALS__ as { runCallback(id: number, v: unknown): void }).runCallback(id, {
      message: 1,
      index: 0,
    });
    expect(got).toEqual([1]);
    warn.mockRestore();
    await settle();
  });

  it('in an unknown environment waits 100 ms, detects again and then waits once more for the Channel class', async () => {
    vi.useFakeTimers();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const channel = createChannel();
    vi.advanceTimersByTime(50);
    // The web view's internals arrive first, its Channel class only later.
    (window as unknown as Record<string, unknown>).__QUOR_INTERNALS__ = {};
    vi.advanceTimersByTime(60);
    expect(channel.ready).toBe(false);
    installFakeHost();
    vi.advanceTimersByTime(100);
    expect(channel.ready).toBe(true);
    expect(error).not.toHaveBeenCalled();
    error.mockRestore();
  });
});
