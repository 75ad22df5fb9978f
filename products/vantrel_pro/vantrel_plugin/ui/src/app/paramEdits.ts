// Parameter edits from the screens: a parameter is being edited from a
// gesture's begin until the reply to an end with no newer begin of it, its
// values are shown at once and sent in order through the edit queue, and the
// host's values are taken in except for parameters being edited. An edit
// whose reply the lost link took is no failure: the values read when the link
// is back show what the plug-in holds.
import { NO_RESULT, ParamEditQueue } from './paramEditQueue';
import type { ParamKey, ParamValues } from './params';
import type { StoreCore } from './storeCore';

export class ParamEdits {
  readonly queue: ParamEditQueue;
  /** Begins so far, per parameter being edited: an end clears the entry only if no begin came after it. */
  private readonly editing = new Map<ParamKey, number>();

  constructor(
    private readonly core: StoreCore,
    log: (message: string, data: unknown) => void,
  ) {
    this.queue = new ParamEditQueue((command) => core.execute(command), log);
  }

  private failed(result: unknown): void {
    if (result === NO_RESULT && !this.core.isLost) this.core.raise('settings', 'Parameter edit failed');
  }

  isEditing = (key: ParamKey): boolean => this.editing.has(key);

  begin = (key: ParamKey): void => {
    this.editing.set(key, (this.editing.get(key) ?? 0) + 1);
    void this.queue.begin(this.core.device?.paramIds[key]).then((r) => this.failed(r));
  };

  end = (key: ParamKey): void => {
    const mark = this.editing.get(key);
    void this.queue.end(this.core.device?.paramIds[key]).then((r) => {
      if (this.editing.get(key) === mark) this.editing.delete(key);
      this.failed(r);
    });
  };

  send = (key: ParamKey, value: number): void => {
    const device = this.core.device;
    if (!device) return;
    if (key === 'inflate' && value !== device.values.inflate && device.values.inflateEnable < 0.5) {
      const id = device.paramIds.inflateEnable;
      void this.queue.begin(id).then((r) => this.failed(r));
      void this.queue.value(id, 1).then((r) => this.failed(r));
      void this.queue.end(id).then((r) => this.failed(r));
      this.core.update({ values: { ...this.core.device!.values, inflateEnable: 1 } });
    }
    this.core.update({ values: { ...this.core.device!.values, [key]: value } });
    void this.queue.value(device.paramIds[key], value).then((r) => this.failed(r));
  };

  /**
   * The link came back after a loss: the plug-in ended the lost connection's
   * gestures, so a parameter still being edited (the button still down)
   * begins again on the new one, before any value it sends there.
   */
  resume = (): void => {
    for (const key of this.editing.keys()) {
      void this.queue.begin(this.core.device?.paramIds[key]).then((r) => this.failed(r));
    }
  };

  /** A complete gesture: begin, one value, end. */
  set = (key: ParamKey, value: number): void => {
    this.begin(key);
    this.send(key, value);
    this.end(key);
  };

  /** Values the device reported ("param-values"); parameters being edited keep the page's value. */
  received(list: unknown[]): void {
    const device = this.core.device;
    if (!device) return;
    let values: ParamValues | null = null;
    for (const item of list) {
      const { param_id, value } = (item ?? {}) as { param_id?: number; value?: number };
      if (typeof param_id !== 'number' || typeof value !== 'number' || !Number.isFinite(value)) continue;
      const key = device.keyByParamId.get(param_id);
      if (!key || this.editing.has(key)) continue;
      if ((values ?? device.values)[key] === value) continue;
      values ??= { ...device.values };
      values[key] = value;
    }
    if (values) this.core.update({ values });
  }
}
