// The Inflate and Mix cards under the waveform.
import { formatPercent, isOn, PARAM_DISPLAY_NAMES, paramDefault, percentNormalized } from '../app/params';
import { lines, useDevice, useStore, useUi } from '../app/providers';
import { EditableValue } from '../controls/EditableValue';
import { valueAria } from '../controls/input';
import { Slider } from '../controls/Slider';

export function InflateCard() {
  const store = useStore();
  const { values } = useDevice();
  const { t, hint } = useUi();
  const on = isOn(values.inflateEnable);
  const help = t.controlHelp.inflate;
  return (
    <section class="card inflate-card" aria-labelledby="inflate-heading">
      <h2 id="inflate-heading" class="visually-hidden">
        {PARAM_DISPLAY_NAMES.inflate}
      </h2>
      <div class="card-head">
        <button
          type="button"
          class={`toggle ${on ? 'on' : ''}`}
          role="switch"
          aria-checked={on}
          title={hint(lines(help, t.operationHints.toggle.replace('{label}', PARAM_DISPLAY_NAMES.inflate)))}
          onClick={() => store.setParam('inflateEnable', on ? 0 : 1)}
        >
          <span class="toggle-icon" aria-hidden="true" />
          Inflate
        </button>
        <EditableValue
          class="card-value"
          text={formatPercent(values.inflate)}
          label={PARAM_DISPLAY_NAMES.inflate}
          valueAria={valueAria('inflate', values.inflate)}
          tooltip={lines(help, t.operationHints.autoEnable)}
          onCommit={(p) => store.setParam('inflate', percentNormalized(p, 'inflate'))}
        />
      </div>
      <Slider
        paramKey="inflate"
        value={values.inflate}
        defaultValue={paramDefault('inflate')}
        label={PARAM_DISPLAY_NAMES.inflate}
        title={hint(lines(PARAM_DISPLAY_NAMES.inflate, help, t.operationHints.slider, t.operationHints.autoEnable))}
        dimmed={!on}
        class={`card-slider ${on ? 'active' : ''}`}
      />
    </section>
  );
}

export function MixCard() {
  const store = useStore();
  const { values } = useDevice();
  const { t, hint } = useUi();
  const help = t.controlHelp.dryWet;
  return (
    <section class="card mix-card" aria-labelledby="mix-heading">
      <h2 id="mix-heading" class="visually-hidden">
        {t.access.mix}
      </h2>
      <div class="card-head">
        {/* Drawn for the eye: the card's heading says it in the display language. */}
        <span class="card-title" aria-hidden="true" title={hint(help)}>
          Mix
        </span>
        <EditableValue
          class="card-value"
          text={formatPercent(values.dryWet)}
          label={PARAM_DISPLAY_NAMES.dryWet}
          valueAria={valueAria('dryWet', values.dryWet)}
          tooltip={help}
          onCommit={(p) => store.setParam('dryWet', percentNormalized(p))}
        />
      </div>
      <div class="mix-row">
        <span class="mix-end" title={hint(help)}>
          Dry
        </span>
        <Slider
          paramKey="dryWet"
          value={values.dryWet}
          defaultValue={paramDefault('dryWet')}
          label={PARAM_DISPLAY_NAMES.dryWet}
          title={hint(lines(PARAM_DISPLAY_NAMES.dryWet, help, t.operationHints.slider))}
          class="card-slider active"
        />
        <span class="mix-end" title={hint(help)}>
          Wet
        </span>
      </div>
    </section>
  );
}
