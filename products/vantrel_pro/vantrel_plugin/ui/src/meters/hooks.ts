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

export interface CanvasSize {
  width: number;
  height: number;
  dpr: number;
}

/** Observes an element's CSS size; null until it is positive. */
export function useElementSize(ref: { current: HTMLElement | null }): CanvasSize | null {
  const [size, setSize] = useState<CanvasSize | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = (): void => {
      const rect = el.getBoundingClientRect();
      const width = Math.round(rect.width);
      const height = Math.round(rect.height);
      const dpr = window.devicePixelRatio || 1;
      setSize((old) =>
        width > 0 && height > 0
          ? old && old.width === width && old.height === height && old.dpr === dpr
            ? old
            : { width, height, dpr }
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

/** Prepares a canvas for drawing in CSS pixels. */
export function prepareCanvas(canvas: HTMLCanvasElement, size: CanvasSize): CanvasRenderingContext2D | null {
  const w = Math.round(size.width * size.dpr);
  const h = Math.round(size.height * size.dpr);
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  const ctx = canvas.getContext('2d');
  ctx?.setTransform(size.dpr, 0, 0, size.dpr, 0, 0);
  return ctx;
}

/** One paced canvas: what a telemetry change does, and one drawn frame. */
export interface PacedMeter {
  /** A new telemetry snapshot (also once at the start); a frame follows. */
  update(snapshot: TelemetrySnapshot | null): void;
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
    const update = (): void => {
      meter.update(telemetry.getSnapshot());
      invalidate();
    };
    const offTelemetry = telemetry.subscribe(update);
    const offWatch = meter.watch?.(invalidate);
    update();
    return () => {
      offTelemetry();
      offWatch?.();
      pacer.dispose();
    };
    // The callers' `deps` are checked against their `setup` by the lint's hooks rule.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [store, ...deps]);
}
