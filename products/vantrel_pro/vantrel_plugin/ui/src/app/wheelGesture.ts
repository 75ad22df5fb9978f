// One wheel gesture per control: begin on the first tick, end after 500 ms
// of wheel silence or at once on any interrupting event in the window.

const IDLE_MS = 500;
const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'Meta']);

let open: WheelGesture | null = null;
let listening = false;

function endOpen(): void {
  open?.finish();
}

function listen(): void {
  if (listening) return;
  listening = true;
  window.addEventListener('pointerdown', endOpen, true);
  window.addEventListener('focusin', endOpen, true);
  window.addEventListener('focusout', endOpen, true);
  window.addEventListener('blur', endOpen);
  window.addEventListener(
    'keydown',
    (e) => {
      if (!MODIFIER_KEYS.has(e.key)) endOpen();
    },
    true,
  );
}

export class WheelGesture {
  private pendingEnd: (() => void) | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  run(begin: () => void, end: () => void, apply: () => void): void {
    listen();
    if (open && open !== this) open.finish();
    if (!this.pendingEnd) {
      begin();
      this.pendingEnd = end;
    }
    // The module keeps the one open gesture (not an alias of `this` for a closure).
    // eslint-disable-next-line @typescript-eslint/no-this-alias
    open = this;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => this.finish(), IDLE_MS);
    apply();
  }

  get active(): boolean {
    return this.pendingEnd !== null;
  }

  finish(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (open === this) open = null;
    const end = this.pendingEnd;
    this.pendingEnd = null;
    end?.();
  }
}
