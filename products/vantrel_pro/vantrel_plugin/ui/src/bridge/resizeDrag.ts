// Window resize by dragging the grip: sizes are coalesced so that one
// "request_gui_resize" is in flight at a time, carrying the latest size.
//
// Every command goes through one ordered outbox, so the plug-in always sees
// begin, requests and end of one drag before the begin of the next, even
// when a new drag starts while the last request of the previous one is still
// unanswered. Owned by the grip; called on the page's script thread only.
import type { FrontendRuntime, ResizeRequest } from './frontendRuntime';

interface PointerSample {
  screenX: number;
  screenY: number;
}

type Outgoing =
  | { kind: 'begin'; dragId: number; width: number; height: number }
  | { kind: 'request'; request: ResizeRequest }
  /** `atOnce`: a cancelled drag ends without waiting for its request in flight. */
  | { kind: 'end'; dragId: number; atOnce: boolean };

export class ResizeDragController {
  private dragCounter = 0;
  private dragId = 0;
  private width = 0;
  private height = 0;
  private lastX = 0;
  private lastY = 0;
  private readonly outbox: Outgoing[] = [];
  private inFlight = false;

  constructor(
    private readonly runtime: FrontendRuntime,
    private readonly onFinished: () => void = () => {},
  ) {}

  get dragging(): boolean {
    return this.dragId !== 0;
  }

  begin(point: PointerSample, width: number, height: number): number {
    this.dragId = ++this.dragCounter;
    this.width = width;
    this.height = height;
    this.lastX = point.screenX;
    this.lastY = point.screenY;
    this.post({ kind: 'begin', dragId: this.dragId, width, height });
    return this.dragId;
  }

  move(point: PointerSample): void {
    if (!this.dragging) return;
    const dx = point.screenX - this.lastX;
    const dy = point.screenY - this.lastY;
    this.lastX = point.screenX;
    this.lastY = point.screenY;
    if (dx === 0 && dy === 0) return;
    this.width += dx;
    this.height += dy;
    const request = {
      width: Math.max(1, Math.round(this.width)),
      height: Math.max(1, Math.round(this.height)),
      dragId: this.dragId,
    };
    // A newer size replaces one still waiting to be sent.
    const last = this.outbox.at(-1);
    if (last?.kind === 'request') last.request = request;
    else this.post({ kind: 'request', request });
  }

  release(point: PointerSample): void {
    if (!this.dragging) return;
    this.move(point);
    const dragId = this.dragId;
    this.dragId = 0;
    this.post({ kind: 'end', dragId, atOnce: false });
  }

  cancel(): void {
    if (!this.dragging) return;
    const dragId = this.dragId;
    this.dragId = 0;
    const unsent = this.outbox.findIndex((o) => o.kind === 'request' && o.request.dragId === dragId);
    if (unsent >= 0) this.outbox.splice(unsent, 1);
    this.post({ kind: 'end', dragId, atOnce: true });
  }

  private post(item: Outgoing): void {
    this.outbox.push(item);
    this.drain();
  }

  /** Sends from the head of the outbox until a request has to be answered first. */
  private drain(): void {
    for (;;) {
      const head = this.outbox[0];
      if (!head) return;
      if (this.inFlight && (head.kind === 'request' || (head.kind === 'end' && !head.atOnce))) return;
      this.outbox.shift();
      switch (head.kind) {
        case 'begin':
          this.runtime
            .beginGuiResizeDrag({ dragId: head.dragId, width: head.width, height: head.height })
            .catch(() => {});
          break;
        case 'request': {
          this.inFlight = true;
          const settle = (): void => {
            this.inFlight = false;
            this.drain();
          };
          this.runtime.requestGuiResize(head.request).then(settle, settle);
          break;
        }
        case 'end':
          this.runtime.endGuiResizeDrag({ dragId: head.dragId }).catch(() => {});
          this.onFinished();
          break;
      }
    }
  }
}
