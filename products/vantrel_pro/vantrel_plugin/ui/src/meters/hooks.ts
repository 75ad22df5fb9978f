// Hooks that connect canvases and readouts to the telemetry store.
import { useEffect, useRef, useState } from 'preact/hooks';
import { useStore } from '../app/providers';
import type { TelemetrySnapshot } from '../app/telemetry';
import { FramePacer } from './framePacer';

export const READOUT_INTERVAL_MS = 100;

/**
 * A value derived from the telemetry, refreshed at most every 100 ms and
 * only when its text changed.
 */
export function useTelemetryText(read: (snapshot: TelemetrySnapshot | null) => string): string {
  const store = useStore().telemetryStore;
  const readRef = useRef(read);
  readRef.current = read;
  const [text, setText] = useState(() => read(store.getSnapshot()));
  useEffect(() => {
    let last = 0;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const refresh = (): void => {
      timer = null;
      last = performance.now();
      setText(readRef.current(store.getSnapshot()));
    };
    const onChange = (): void => {
      if (timer !== null) return;
      const wait = Math.max(0, READOUT_INTERVAL_MS - (performance.now() - last));
      timer = setTimeout(refresh, wait);
    };
    const off = store.subscribe(onChange);
    refresh();
    return () => {
      off();
      if (timer !== null) clearTimeout(timer);
    };
  }, [store]);
  return text;
}

export interface ElementSize {
  width: number;
  height: number;
}

/** Observes an element's CSS size, rounded to whole CSS pixels; null until it is positive. */
export function useElementSize(ref: { current: HTMLElement | null }): ElementSize | null {
  const [size, setSize] = useState<ElementSize | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = (): void => {
      const rect = el.getBoundingClientRect();
      const width = Math.round(rect.width);
      const height = Math.round(rect.height);
      setSize((old) =>
        width > 0 && height > 0
          ? old && old.width === width && old.height === height
            ? old
            : { width, height }
          : null,
      );
    };
    measure();
    if (typeof ResizeObserver !== 'function') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);
  return size;
}

/**
 * A canvas's size: `width` and `height` in CSS pixels as laid out (not
 * rounded), the backing store in device pixels, and the display's ratio.
 */
export interface CanvasSize {
  width: number;
  height: number;
  dpr: number;
  deviceWidth: number;
  deviceHeight: number;
}

/**
 * Observes a canvas's box, in CSS and in device pixels; null until it is
 * positive. It follows a change of the display's ratio at the same CSS size
 * (another monitor, a new scaling): the device-pixel box where the browser
 * reports it, and a media query on the current ratio.
 */
export function useCanvasSize(ref: { current: HTMLCanvasElement | null }): CanvasSize | null {
  const [size, setSize] = useState<CanvasSize | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    // The browser's device-pixel box, snapped as it paints the canvas; taken
    // while it agrees with the CSS box at the current ratio (it comes after a
    // change of ratio, or not at all where the ratio is only emulated).
    let device: { width: number; height: number } | null = null;
    const measure = (): void => {
      const { width, height } = el.getBoundingClientRect();
      const dpr = window.devicePixelRatio || 1;
      const exact =
        device !== null && Math.abs(device.width - width * dpr) < 1 && Math.abs(device.height - height * dpr) < 1;
      const deviceWidth = exact ? device!.width : Math.round(width * dpr);
      const deviceHeight = exact ? device!.height : Math.round(height * dpr);
      setSize((old) =>
        width > 0 && height > 0 && deviceWidth > 0 && deviceHeight > 0
          ? old &&
            old.width === width &&
            old.height === height &&
            old.dpr === dpr &&
            old.deviceWidth === deviceWidth &&
            old.deviceHeight === deviceHeight
            ? old
            : { width, height, dpr, deviceWidth, deviceHeight }
          : null,
      );
    };
    const offRatio = watchPixelRatio(measure);
    measure();
    if (typeof ResizeObserver !== 'function') return offRatio;
    const observer = new ResizeObserver((entries) => {
      const box = entries[entries.length - 1]?.devicePixelContentBoxSize?.[0];
      if (box) device = { width: box.inlineSize, height: box.blockSize };
      measure();
    });
    try {
      observer.observe(el, { box: 'device-pixel-content-box' });
    } catch {
      observer.observe(el);
    }
    return () => {
      offRatio();
      observer.disconnect();
    };
  }, [ref]);
  return size;
}

/** Calls `onChange` whenever the display's pixel ratio changes; answers the unsubscribe. */
function watchPixelRatio(onChange: () => void): () => void {
  if (typeof window.matchMedia !== 'function') return () => {};
  let query: MediaQueryList | null = null;
  const arm = (): void => {
    query?.removeEventListener('change', changed);
    query = window.matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
    query.addEventListener('change', changed);
  };
  const changed = (): void => {
    arm();
    onChange();
  };
  arm();
  return () => query?.removeEventListener('change', changed);
}

/**
 * Prepares a canvas for drawing in CSS pixels: a backing store of the box's
 * device pixels, scaled so that the CSS box covers it exactly.
 */
export function prepareCanvas(canvas: HTMLCanvasElement, size: CanvasSize): CanvasRenderingContext2D | null {
  if (canvas.width !== size.deviceWidth) canvas.width = size.deviceWidth;
  if (canvas.height !== size.deviceHeight) canvas.height = size.deviceHeight;
  const ctx = canvas.getContext('2d');
  ctx?.setTransform(size.deviceWidth / size.width, 0, 0, size.deviceHeight / size.height, 0, 0);
  return ctx;
}

/** One paced canvas: what a telemetry change does, and one drawn frame. */
export interface PacedMeter {
  /**
   * A new telemetry snapshot (also once at the start, which draws a frame);
   * answers whether the picture can change, so a frame is needed. A snapshot
   * that shows what is shown already needs none.
   */
  update(snapshot: TelemetrySnapshot | null): boolean;
  /** Draws one frame; answers whether to keep animating. */
  frame(time: number): boolean;
  /** Other signals that need a frame; answers their unsubscribe. */
  watch?(invalidate: () => void): () => void;
}

/**
 * Subscribes a meter canvas to the telemetry and paces its drawing to the
 * frame-rate target: `setup` builds the meter (null while it cannot draw,
 * e.g. before its size is known), and the meter is rebuilt when `deps`
 * change. Unsubscribes and stops the pacer on teardown.
 */
export function usePacedMeter(setup: () => PacedMeter | null, deps: readonly unknown[]): void {
  const store = useStore();
  useEffect(() => {
    const meter = setup();
    if (!meter) return;
    const telemetry = store.telemetryStore;
    const pacer = new FramePacer((t) => meter.frame(t));
    const invalidate = (): void => pacer.invalidate();
    const offTelemetry = telemetry.subscribe(() => {
      if (meter.update(telemetry.getSnapshot())) invalidate();
    });
    const offWatch = meter.watch?.(invalidate);
    meter.update(telemetry.getSnapshot());
    invalidate();
    return () => {
      offTelemetry();
      offWatch?.();
      pacer.dispose();
    };
    // The callers' `deps` are checked against their `setup` by the lint's hooks rule.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [store, ...deps]);
}
