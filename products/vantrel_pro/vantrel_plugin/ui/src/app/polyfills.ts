// Small language polyfills for older engines.

export function formatUuidV4(bytes: Uint8Array): string {
  const b = Uint8Array.from(bytes);
  b[6] = (b[6] & 15) | 64;
  b[8] = (b[8] & 63) | 128;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20, 32)}`;
}

export function installPolyfills(): void {
  if (!Array.prototype.at) {
    Object.defineProperty(Array.prototype, 'at', {
      configurable: true,
      writable: true,
      value: function at<T>(this: T[], index: number): T | undefined {
        const i = Math.trunc(index) || 0;
        return this[i < 0 ? this.length + i : i];
      },
    });
  }
  if (typeof globalThis.structuredClone !== 'function') {
    (globalThis as { structuredClone: (v: unknown) => unknown }).structuredClone = (v: unknown) =>
      v === undefined ? undefined : JSON.parse(JSON.stringify(v));
  }
  if (typeof HTMLElement !== 'undefined' && !('inert' in HTMLElement.prototype)) {
    Object.defineProperty(HTMLElement.prototype, 'inert', {
      configurable: true,
      get(this: HTMLElement) {
        return this.hasAttribute('inert');
      },
      set(this: HTMLElement, on: boolean) {
        if (on) this.setAttribute('inert', '');
        else this.removeAttribute('inert');
      },
    });
  }
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.getRandomValues === 'function' && typeof c.randomUUID !== 'function') {
    Object.defineProperty(c, 'randomUUID', {
      configurable: true,
      value: () =>
        formatUuidV4(c.getRandomValues(new Uint8Array(16))) as `${string}-${string}-${string}-${string}-${string}`,
    });
  }
}
