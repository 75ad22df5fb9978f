// The Soft Clip dock at the bottom of the display: the toggle and, when
// open, the curve control.
import { formatCurve, curveNormalized, isOn, paramDefault } from '../app/params';
import { lines, useDevice, useStore, useUi } from '../app/providers';
import { EditableValue } from '../controls/EditableValue';
import { valueAria } from '../controls/input';
import { Slider } from '../controls/Slider';

/** How far the open dock reaches into the display. */
export const DOCK_REACH = 88;

export function CurveDock({ open, onToggle }: { open: boolean; onToggle(): void }) {
  const store = useStore();
  const { values } = useDevice();
  const { t, hint } = useUi();
  const on = isOn(values.softClipEnable);
  const expandLabel = open ? t.singles.dockCollapse : t.singles.dockExpand;
  const curveHelp = t.controlHelp.curveShape;
  return (
    <div class={`curve-dock ${open ? 'open' : 'collapsed'}`}>
      <div class="dock-shadow" aria-hidden="true" />
      <div class="dock-bar">
        <button
          type="button"
          class="dock-toggle icon-button"
          aria-expanded={open}
          aria-label={expandLabel}
          title={hint(lines(t.controlHelp.softClip, expandLabel), expandLabel)}
          onClick={onToggle}
        >
          {open ? '▾' : '▴'}
        </button>
        <button
          type="button"
          class={`toggle soft-clip-toggle ${on ? 'on' : ''}`}
          role="switch"
          aria-checked={on}
          title={hint(
            lines(
              t.controlHelp.softClip,
              t.controlHelp.softClipEnable,
              t.operationHints.toggle.replace('{label}', 'Soft Clip'),
            ),
          )}
          onClick={() => store.setParam('softClipEnable', on ? 0 : 1)}
        >
          <span class="toggle-icon" aria-hidden="true" />
          Soft Clip
        </button>
      </div>
      <div class="dock-content" aria-hidden={!open} inert={!open || !on}>
        <div class={`curve-control ${on ? '' : 'dimmed'}`}>
          <div class="curve-labels">
            <span title={hint(curveHelp)}>TIGHT</span>
            <EditableValue
              class="curve-value"
              text={formatCurve(values.curve)}
              label="Curve Shape"
              valueAria={valueAria('curve', values.curve)}
              tooltip={curveHelp}
              onCommit={(k) => store.setParam('curve', curveNormalized(k))}
            />
            <span title={hint(curveHelp)}>ROUND</span>
          </div>
          <div class="curve-slider-row">
            <svg class="curve-icon" viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
              <path d="M2 14 L10 6 L14 6" stroke="currentColor" fill="none" stroke-width="1.4" />
            </svg>
            <Slider
              paramKey="curve"
              value={values.curve}
              defaultValue={paramDefault('curve')}
              label="Curve Shape"
              title={hint(lines(curveHelp, t.operationHints.slider))}
              inset={7.2}
              step={0.005}
              disabled={!on}
              class="curve-slider"
            />
            <svg class="curve-icon" viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
              <path d="M2 14 Q6 6 14 6" stroke="currentColor" fill="none" stroke-width="1.4" />
            </svg>
          </div>
        </div>
      </div>
    </div>
  );
}
