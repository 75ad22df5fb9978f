// Colours of the known preset tags; unknown tags use the subtle outline.

export interface TagStyle {
  border: string;
  background: string;
  color: string;
}

const S = (border: string, background: string, color: string): TagStyle => ({ border, background, color });

export const TAG_STYLES: Record<string, TagStyle> = {
  Aggressive: S('rgb(248 113 113 / 0.42)', 'rgb(127 29 29 / 0.12)', 'rgb(245 245 245)'),
  Bass: S('rgb(74 222 128 / 0.4)', 'rgb(20 83 45 / 0.12)', 'rgb(229 229 229)'),
  Bus: S('rgb(56 189 248 / 0.38)', 'rgb(12 74 110 / 0.11)', 'rgb(229 229 229)'),
  'Mix Bus': S('rgb(56 189 248 / 0.38)', 'rgb(12 74 110 / 0.11)', 'rgb(229 229 229)'),
  Creative: S('rgb(232 121 249 / 0.38)', 'rgb(112 26 117 / 0.1)', 'rgb(229 229 229)'),
  Drums: S('rgb(251 146 60 / 0.42)', 'rgb(124 45 18 / 0.12)', 'rgb(245 245 245)'),
  Percussion: S('rgb(251 146 60 / 0.42)', 'rgb(124 45 18 / 0.12)', 'rgb(245 245 245)'),
  General: S('rgb(148 163 184 / 0.36)', 'rgb(51 65 85 / 0.13)', 'rgb(212 212 212)'),
  Utility: S('rgb(148 163 184 / 0.36)', 'rgb(51 65 85 / 0.13)', 'rgb(212 212 212)'),
  Guitar: S('rgb(250 204 21 / 0.38)', 'rgb(113 63 18 / 0.1)', 'rgb(229 229 229)'),
  Master: S('rgb(34 211 238 / 0.42)', 'rgb(22 78 99 / 0.12)', 'rgb(245 245 245)'),
  Preamp: S('rgb(251 191 36 / 0.38)', 'rgb(120 53 15 / 0.1)', 'rgb(229 229 229)'),
  Punchy: S('rgb(251 113 133 / 0.38)', 'rgb(136 19 55 / 0.1)', 'rgb(229 229 229)'),
  Smooth: S('rgb(45 212 191 / 0.36)', 'rgb(19 78 74 / 0.1)', 'rgb(229 229 229)'),
  Synth: S('rgb(168 85 247 / 0.38)', 'rgb(88 28 135 / 0.11)', 'rgb(229 229 229)'),
  Transformer: S('rgb(129 140 248 / 0.38)', 'rgb(49 46 129 / 0.11)', 'rgb(229 229 229)'),
  Transparent: S('rgb(125 211 252 / 0.32)', 'rgb(14 116 144 / 0.08)', 'rgb(212 212 212)'),
  Vocal: S('rgb(244 114 182 / 0.38)', 'rgb(131 24 67 / 0.1)', 'rgb(229 229 229)'),
  Warm: S('rgb(252 165 165 / 0.34)', 'rgb(127 29 29 / 0.08)', 'rgb(212 212 212)'),
};

export const UNKNOWN_TAG_STYLE: TagStyle = S(
  'var(--theme-outline-subtle)',
  'rgb(255 255 255 / 0.04)',
  'rgb(212 212 212)',
);

export function Tags({ tags }: { tags: string[] }) {
  return (
    <span class="tags">
      {tags.map((tag) => {
        const s = TAG_STYLES[tag] ?? UNKNOWN_TAG_STYLE;
        return (
          <span key={tag} class="tag" style={{ borderColor: s.border, background: s.background, color: s.color }}>
            {tag.toUpperCase()}
          </span>
        );
      })}
    </span>
  );
}
