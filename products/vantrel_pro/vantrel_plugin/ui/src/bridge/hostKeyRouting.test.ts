import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../test/fakeHost';
import { installHostKeyRouting, isEditable, restoreHostFocus } from './hostKeyRouting';
import { cursorIntent, relayEnabled } from './nativeCursorRelay';

const el = (html: string): Element => {
  const host = document.createElement('div');
  host.innerHTML = html;
  return host.firstElementChild!;
};

let uninstall: () => void;
beforeAll(() => {
  uninstall = installHostKeyRouting();
});
afterAll(() => uninstall());

describe('host key routing', () => {
  it.each([
    ['<input>', true],
    ['<input type="text">', true],
    ['<input type="number">', true],
    ['<input type="checkbox">', false],
    ['<input type="range">', false],
    ['<input type="submit">', false],
    ['<textarea></textarea>', true],
    ['<div contenteditable="true"></div>', true],
    ['<button></button>', false],
    ['<select></select>', false],
  ])('%s is editable: %s', (html, editable) => {
    expect(isEditable(el(html))).toBe(editable);
  });

  it('refuses a second installation', () => {
    expect(() => installHostKeyRouting()).toThrow('Host key routing is already installed');
  });

  it('hands focus to the host after a release on a button, not in a text field', async () => {
    const device = installFakeHost();
    const button = document.body.appendChild(el('<button>x</button>')) as HTMLButtonElement;
    button.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
    await new Promise((r) => setTimeout(r, 10));
    expect(device.log.filter((e) => e.cmd === 'focus_host_window')).toHaveLength(1);
    const input = document.body.appendChild(el('<input>')) as HTMLInputElement;
    input.focus();
    input.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
    restoreHostFocus(input);
    await new Promise((r) => setTimeout(r, 10));
    expect(device.log.filter((e) => e.cmd === 'focus_host_window')).toHaveLength(1);
    removeFakeHost();
  });

  it('in an ordinary browser keeps focus on the page and lets Space press', async () => {
    const device = installFakeHost({ browserBridge: true });
    const button = document.body.appendChild(el('<button>x</button>')) as HTMLButtonElement;
    button.focus();
    button.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
    const space = new KeyboardEvent('keydown', { key: ' ', code: 'Space', bubbles: true, cancelable: true });
    button.dispatchEvent(space);
    restoreHostFocus();
    await new Promise((r) => setTimeout(r, 10));
    expect(device.log.filter((e) => e.cmd === 'focus_host_window')).toHaveLength(0);
    expect(space.defaultPrevented).toBe(false);
    removeFakeHost();
  });

  it('keeps keys of an input-method composition from the page', () => {
    const input = document.body.appendChild(el('<input>')) as HTMLInputElement;
    const seen = vi.fn();
    input.addEventListener('keydown', seen);
    input.dispatchEvent(new CompositionEvent('compositionstart', { bubbles: true }));
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    input.dispatchEvent(new CompositionEvent('compositionend', { bubbles: true }));
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', keyCode: 229, bubbles: true }));
    expect(seen).not.toHaveBeenCalled();
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'b', bubbles: true }));
    expect(seen).toHaveBeenCalledTimes(1);
  });

  it('consumes Enter in a text field after the page handled it', () => {
    const input = document.body.appendChild(el('<input>')) as HTMLInputElement;
    const seen = vi.fn();
    input.addEventListener('keydown', seen);
    const outer = vi.fn();
    document.addEventListener('keydown', outer);
    const e = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
    input.dispatchEvent(e);
    expect(seen).toHaveBeenCalled();
    expect(e.defaultPrevented).toBe(true);
    document.removeEventListener('keydown', outer);
  });
});

describe('native cursor relay', () => {
  it.each([
    ['auto', 'arrow'],
    ['default', 'arrow'],
    ['ns-resize', 'ns-resize'],
    ['pointer', 'pointer'],
    ['url(x.png), auto', 'unsupported'],
  ])('%s -> %s', (css, intent) => expect(cursorIntent(css)).toBe(intent));

  it('is enabled only for the one macOS VST3 host family', () => {
    expect(relayEnabled({ os: 'macos', pluginFormat: 'vst3', hostFamily: 'steinberg-cubase' })).toBe(true);
    expect(relayEnabled({ os: 'macos', pluginFormat: 'vst3', hostFamily: 'steinberg-cubase-bridged' })).toBe(true);
    expect(relayEnabled({ os: 'windows', pluginFormat: 'vst3', hostFamily: 'steinberg-cubase' })).toBe(false);
    expect(relayEnabled({ os: 'macos', pluginFormat: 'au', hostFamily: 'steinberg-cubase' })).toBe(false);
  });
});
