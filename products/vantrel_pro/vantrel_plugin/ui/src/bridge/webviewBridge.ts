// Page-side bridge to the web view: recognises the environment, forwards
// commands to the bootstrap's `window.invoke` and wraps its channels.
// Nothing here knows the product.
import { BRIDGE_LOST_EVENT, BRIDGE_RESTORED_EVENT } from '../generated/vocabulary';

export type Environment = 'quor' | 'embedded-app' | 'unknown';

type OtherFramework = typeof import('./core');

const LOG_PREFIX = '[webview-bridge]';
const CHANNEL_PREFIX = '__CHANNEL__:';
const RETRY_DELAY_MS = 100;

export function detectEnvironment(): Environment {
  if (typeof window === 'undefined') return 'unknown';
  if ('__QUOR_INTERNALS__' in window && window.__QUOR_INTERNALS__ !== undefined) return 'quor';
  if (window.__EMBEDDED_APP_INTERNALS__ !== undefined) return 'embedded-app';
  return 'unknown';
}

let otherFramework: Promise<OtherFramework> | null = null;
function loadOtherFramework(): Promise<OtherFramework> {
  otherFramework ??= import('./core');
  return otherFramework;
}

export async function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const env = detectEnvironment();
  if (env === 'quor') {
    const fn = window.invoke;
    if (typeof fn !== 'function') throw new Error('quor invoke not available');
    return (await fn(cmd, args ?? {})) as T;
  }
  if (env === 'embedded-app') {
    const core = await loadOtherFramework();
    return (await core.invoke(cmd, args ?? {})) as T;
  }
  throw new Error('No compatible WebView environment detected');
}

/** How the connection to the plug-in ended, as the browser bootstrap reports it. */
export interface ConnectionLoss {
  /** The WebSocket close code (0 when no connection could be made). */
  code: number;
  reason: string;
  /** The bootstrap's full text, for the technical details. */
  message: string;
}

/** The close code a second browser gets while another one is connected. */
export { REFUSED_CLOSE_CODE } from '../generated/vocabulary';

interface BrowserBridgeState {
  kind: 'browser';
  lost: ConnectionLoss | null;
}

function browserBridge(): BrowserBridgeState | null {
  if (typeof window === 'undefined') return null;
  const internals = window.__QUOR_INTERNALS__ as { bridge?: BrowserBridgeState } | undefined;
  return internals?.bridge?.kind === 'browser' ? internals.bridge : null;
}

/**
 * True when the page runs in an ordinary browser over the plug-in's bridge:
 * the web view's window commands (resize, host focus) do not exist there.
 */
export function isExternalBrowser(): boolean {
  return browserBridge() !== null;
}

/**
 * Calls `onLost` each time the connection to the plug-in is lost (at once
 * when it is), and `onRestored` each time the bootstrap has opened it again.
 * Only the browser road can lose it; in the web view the page lives and ends
 * with the plug-in's editor. Returns the unsubscribe.
 */
export function onConnectionLost(onLost: (loss: ConnectionLoss) => void, onRestored?: () => void): () => void {
  const bridge = browserBridge();
  if (!bridge) return () => {};
  if (bridge.lost) onLost(bridge.lost);
  const lost = (): void => {
    if (bridge.lost) onLost(bridge.lost);
  };
  const restored = (): void => onRestored?.();
  window.addEventListener(BRIDGE_LOST_EVENT, lost);
  window.addEventListener(BRIDGE_RESTORED_EVENT, restored);
  return () => {
    window.removeEventListener(BRIDGE_LOST_EVENT, lost);
    window.removeEventListener(BRIDGE_RESTORED_EVENT, restored);
  };
}

type Handler = (message: unknown) => void;

interface ChannelLike {
  id?: unknown;
  onmessage?: Handler;
  toIPC?: () => string;
  close?: () => void;
}

function randomBase36(length: number): string {
  let out = '';
  while (out.length < length) out += Math.random().toString(36).slice(2);
  return out.slice(0, length);
}

/**
 * A page-side channel whose JSON form is its token, so it can be passed as a
 * command argument. The underlying bootstrap channel may arrive late.
 */
export class ChannelWrapper {
  private inner: ChannelLike | null = null;
  private handler: Handler | undefined;

  constructor(onMessage?: Handler) {
    this.handler = onMessage;
    this.connect();
  }

  set onmessage(handler: Handler) {
    this.handler = handler;
    if (this.inner) this.inner.onmessage = handler;
  }

  get ready(): boolean {
    return this.inner !== null;
  }

  close(): void {
    this.inner?.close?.();
  }

  toJSON(): string {
    const inner = this.inner;
    if (!inner) {
      console.warn(`${LOG_PREFIX} channel serialised before it exists; sending a placeholder token`);
      return `${CHANNEL_PREFIX}pending_${randomBase36(9)}`;
    }
    if (typeof inner.id === 'number') return `${CHANNEL_PREFIX}${inner.id}`;
    if (typeof inner.toIPC === 'function') return inner.toIPC();
    throw new Error('Channel not properly initialized');
  }

  private connect(): void {
    const env = detectEnvironment();
    if (env === 'unknown') {
      console.debug(`${LOG_PREFIX} no environment yet; retrying in ${RETRY_DELAY_MS} ms`);
      setTimeout(() => {
        const again = detectEnvironment();
        if (again === 'unknown') {
          console.error(`${LOG_PREFIX} No compatible WebView environment detected after retry`);
          return;
        }
        this.connectIn(again, true);
      }, RETRY_DELAY_MS);
      return;
    }
    this.connectIn(env, true);
  }

  private connectIn(env: Exclude<Environment, 'unknown'>, mayRetry: boolean): void {
    if (env === 'embedded-app') {
      void loadOtherFramework().then((core) => this.attach(new core.Channel(this.handler)));
      return;
    }
    const Ctor = window.Channel;
    if (typeof Ctor === 'function') {
      this.attach(new Ctor(this.dispatch));
      console.debug(`${LOG_PREFIX} quor channel created`);
      return;
    }
    if (!mayRetry) {
      console.error(`${LOG_PREFIX} quor Channel not available after retry`);
      return;
    }
    console.debug(`${LOG_PREFIX} quor Channel missing; retrying in ${RETRY_DELAY_MS} ms`);
    setTimeout(() => this.connectIn('quor', false), RETRY_DELAY_MS);
  }

  private readonly dispatch = (message: unknown): void => {
    this.handler?.(message);
  };

  private attach(channel: ChannelLike): void {
    this.inner = channel;
    channel.onmessage = this.dispatch;
  }
}

export function createChannel(onMessage?: Handler): ChannelWrapper {
  return new ChannelWrapper(onMessage);
}
