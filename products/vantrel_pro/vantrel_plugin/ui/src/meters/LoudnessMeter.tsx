// The LUFS meter of one strip: momentary and short-term bars with the
// loudness reference line, redrawn on every telemetry change.
import { useEffect, useRef } from 'preact/hooks';
import { lines, useStore, useUi } from '../app/providers';
import type { LoudnessSide } from '../app/telemetry';
import { SIGNAL_COLORS } from '../app/theme';
import type { LocaleTexts } from '../content/locale';
import { formatLoudness, menuNumber } from './format';
import { prepareCanvas, useCanvasSize, useTelemetryText } from './hooks';

export const loudnessFill = (lufs: number): number => Math.min(1, Math.max(0, (lufs + 36) / 36));
const MARKS = [0, -12, -24, -36];

function valueOf(v: { state: string; lufs?: number | null } | undefined): number | null {
  return v && v.state === 'lufs' && typeof v.lufs === 'number' && Number.isFinite(v.lufs) ? v.lufs : null;
}

export function drawLoudness(
  ctx: CanvasRenderingContext2D,
  width: number,
  height: number,
  side: LoudnessSide | null,
  reference: number | null,
): void {
  ctx.clearRect(0, 0, width, height);
  const bars = [
    { center: width * 0.25, w: 16, value: valueOf(side?.momentary), color: 'background' as const },
    { center: width * 0.75, w: 30, value: valueOf(side?.short_term), color: 'foreground' as const },
  ];
  const refY = reference === null ? null : height - loudnessFill(reference) * height;
  for (const b of bars) {
    const x = b.center - b.w / 2;
    ctx.fillStyle = 'rgba(0,0,0,0.35)';
    ctx.fillRect(x, 0, b.w, height);
    if (b.value === null) continue;
    const top = height - loudnessFill(b.value) * height;
    if (refY !== null && top < refY) {
      ctx.fillStyle = SIGNAL_COLORS.normal[b.color];
      ctx.fillRect(x, refY, b.w, height - refY);
      ctx.fillStyle = SIGNAL_COLORS.soft[b.color];
      ctx.fillRect(x, top, b.w, refY - top);
    } else {
      ctx.fillStyle = SIGNAL_COLORS.normal[b.color];
      ctx.fillRect(x, top, b.w, height - top);
    }
  }
  ctx.fillStyle = 'rgba(161,161,170,0.5)';
  for (const m of [-12, -24]) {
    const y = height - loudnessFill(m) * height;
    if (refY !== null && Math.abs(y - refY) < 14) continue;
    ctx.fillRect(0, Math.round(y), 4, 1);
    ctx.fillRect(width - 4, Math.round(y), 4, 1);
  }
  if (refY !== null) {
    ctx.fillStyle = SIGNAL_COLORS.soft.indicator;
    ctx.fillRect(0, refY - 1, width, 2);
  }
}

interface Props {
  side: 'input' | 'output';
  reference: number | null;
  onReference(): void;
  onResetIntegrated(): void;
}

/** A loudness readout's figure in words: with its unit, or what stands for none. */
export function loudnessWords(t: LocaleTexts, text: string): string {
  if (text === '-inf') return t.access.noSignal;
  if (text === '—') return t.access.notMeasured;
  return `${text} LUFS`;
}

export function LoudnessMeter({ side, reference, onReference, onResetIntegrated }: Props) {
  const store = useStore();
  const { t, hint } = useUi();
  const canvas = useRef<HTMLCanvasElement>(null);
  const size = useCanvasSize(canvas);

  useEffect(() => {
    if (!size) return;
    const telemetry = store.telemetryStore;
    let shown: string | null = null;
    const draw = (): void => {
      const loudness = telemetry.getSnapshot()?.loudness?.[side] ?? null;
      // Only the two bars' values are drawn: a snapshot that repeats them draws nothing.
      const values = `${valueOf(loudness?.momentary)}|${valueOf(loudness?.short_term)}`;
      if (values === shown) return;
      shown = values;
      const ctx = prepareCanvas(canvas.current!, size);
      if (ctx) drawLoudness(ctx, size.width, size.height, loudness, reference);
    };
    draw();
    return telemetry.subscribe(draw);
  }, [size, side, reference, store]);

  const integrated = useTelemetryText((s) => {
    const v = s?.loudness?.[side]?.integrated;
    return `${formatLoudness(v)}|${v?.state ?? ''}`;
  });
  const [integratedText, integratedState] = integrated.split('|');
  const noGate = integratedState === 'no_gated_audio' ? t.singles.noGatedAudio : undefined;
  const refTop = reference === null ? null : (1 - loudnessFill(reference)) * 100;

  return (
    <div class="loudness-meter">
      <div class="loudness-bars">
        {/* Drawn figures only: the readouts above say them as text. */}
        <canvas ref={canvas} class="meter-canvas" aria-hidden="true" />
        <div class="meter-scale loudness-scale" aria-hidden="true">
          {MARKS.map((m) => {
            const top = (1 - loudnessFill(m)) * 100;
            if (refTop !== null && size && Math.abs(((top - refTop) / 100) * size.height) < 14) return null;
            return (
              <span key={m} class="meter-mark" style={{ top: `${top}%` }}>
                {String(m)}
              </span>
            );
          })}
        </div>
        {reference !== null && (
          <button
            type="button"
            class="reference-marker"
            style={{ top: `${refTop}%` }}
            aria-label={`${t.loudnessReference.heading}: ${menuNumber(reference)} LUFS`}
            title={t.loudnessReference.custom}
            onClick={onReference}
          >
            {String(Math.round(reference * 10) / 10)}
          </button>
        )}
      </div>
      <button
        type="button"
        class="readout integrated-readout"
        title={hint(lines(t.controlHelp.integrated, noGate, t.singles.resetIntegratedHint), noGate)}
        onClick={onResetIntegrated}
      >
        <span class="readout-label" aria-hidden="true">
          Integrated
        </span>
        <span class="readout-value" aria-hidden="true">
          {integratedText}
        </span>
        <span class="visually-hidden">{t.access.resetIntegrated}</span>
      </button>
      <span class="visually-hidden integrated-words">
        {t.access.integratedReadout(
          side === 'input' ? t.access.input : t.access.output,
          noGate ?? loudnessWords(t, integratedText),
        )}
      </span>
    </div>
  );
}
