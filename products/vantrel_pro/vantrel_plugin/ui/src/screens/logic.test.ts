import { describe, expect, it } from 'vitest';
import { boundDb, boundNormalized } from '../app/params';
import type { TelemetrySnapshot } from '../app/telemetry';
import { TEXTS } from '../content/locale';
import { gainMatchSections } from './gainMatch';
import { versionFits } from './Header';
import { applyLinkRule } from './linkRule';
import { formatMatchGain } from './MonitorGroup';

const n = boundNormalized;
const db = (v: number | undefined) => (v === undefined ? undefined : Math.round(boundDb(v) * 1000) / 1000);

describe('link rule', () => {
  it('moves both by the same amount and stops both at a range end', () => {
    const r = applyLinkRule(n(-3), n(-21), 'ceiling', n(-10), true);
    expect([db(r.ceiling), db(r.cleanBelow)]).toEqual([-6, -24]);
  });

  it('unlinked Ceiling pushes Clean Below down with it', () => {
    const r = applyLinkRule(n(-3), n(-6), 'ceiling', n(-9), false);
    expect([db(r.ceiling), db(r.cleanBelow)]).toEqual([-9, -9]);
  });

  it('unlinked Clean Below never passes the Ceiling', () => {
    expect(db(applyLinkRule(n(-3), n(-6), 'cleanBelow', n(-1), false).cleanBelow)).toBe(-3);
    expect(applyLinkRule(n(-3), n(-6), 'cleanBelow', n(-1), false).ceiling).toBeUndefined();
  });

  it('a reset of linked Clean Below to -3 dB moves Ceiling as far as its range allows', () => {
    const r = applyLinkRule(n(-2), n(-10), 'cleanBelow', n(-3), true);
    expect([db(r.ceiling), db(r.cleanBelow)]).toEqual([0, -8]);
  });

  it('writes the effective Clean Below when the stored one lies above the Ceiling', () => {
    const r = applyLinkRule(n(-6), n(-2), 'ceiling', n(-5), false);
    expect([db(r.ceiling), db(r.cleanBelow)]).toEqual([-5, -6]);
  });
});

describe('gain-match menu', () => {
  const snap = {
    input: { channels: [{ max_peak_db: -8 }, { max_peak_db: -7 }] },
    output: { channels: [{ max_peak_db: -2 }, { max_peak_db: -130 }] },
    loudness: { output: { integrated: { state: 'lufs', lufs: -12 } } },
    monitor: { loudness_match_db: 1.5 },
  } as unknown as TelemetrySnapshot;
  const t = TEXTS.en;

  it('computes the input targets from the larger channel peak', () => {
    const [s] = gainMatchSections('input', snap, 0, 'off', -14, t);
    expect(s.heading).toBe('Set input peak to');
    expect(s.entries.map((e) => [e.label, e.gainDb])).toEqual([
      ['0 dBFS', 7],
      ['\u22123 dBFS', 4],
      ['\u22126 dBFS', 1],
      ['\u221212 dBFS', -5],
    ]);
  });

  it('computes the output entries and disables loudness match while bypassed', () => {
    const [peak, loud] = gainMatchSections('output', snap, 1, 'bypass', -18, t);
    expect(peak.entries[0]).toEqual({ label: 'Match input', gainDb: 1 - 7 + 2, after: 'maxima' });
    expect(peak.entries[2]).toMatchObject({ label: '\u22121 dBFS', gainDb: 1 - 1 + 2 });
    expect(loud.entries[0].gainDb).toBeNull();
    expect(loud.entries.slice(1).map((e) => e.label)).toEqual([
      '\u221214 LUFS',
      '\u221216 LUFS',
      '\u221218 LUFS (Reference)',
    ]);
    expect(loud.entries[1]).toMatchObject({ gainDb: 1 - 14 + 12, after: 'integrated' });
  });

  it('disables every measured entry without a snapshot', () => {
    for (const s of gainMatchSections('output', null, 0, 'off', null, t))
      for (const e of s.entries) expect(e.gainDb).toBeNull();
  });
});

describe('header texts', () => {
  it('formats the match gain', () => {
    expect(formatMatchGain(null)).toBe('— dB');
    expect(formatMatchGain(-0.04)).toBe('0.0 dB');
    expect(formatMatchGain(2.26)).toBe('+2.3 dB');
    expect(formatMatchGain(-1.4)).toBe('\u22121.4 dB');
  });

  it('shows the version only while it fits', () => {
    expect(versionFits(200, 24, 100, 40)).toBe(true);
    expect(versionFits(183, 24, 100, 40)).toBe(false);
  });
});
