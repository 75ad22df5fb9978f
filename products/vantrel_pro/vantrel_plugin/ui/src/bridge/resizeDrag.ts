// Window resize by dragging the grip: sizes are coalesced so that one
// "request_gui_resize" is in flight at a time, carrying the latest size.
import type { FrontendRuntime, ResizeRequest } from './frontendRuntime';

interface PointerSample {
  screenX: number;
  screenY: number;
}

export class ResizeDragController {
  private dragCounter = 0;
  private dragId = 0;
  private width = 0;
  private height = 0;
  private lastX = 0;
  private lastY = 0;
  private pending: ResizeRequest | null = null;
  private inFlight = false;
  private endWaiting: (() => void) | null = null;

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
    this.pending = null;
    this.runtime.beginGuiResizeDrag({ dragId: this.dragId, width, height }).catch(() => {});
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
    this.pending = {
      width: Math.max(1, Math.round(this.width)),
      height: Math.max(1, Math.round(this.height)),
      dragId: this.dragId,
    };
    this.pump();
  }

  release(point: PointerSample): void {
    if (!this.dragging) return;
    this.move(point);
    const dragId = this.dragId;
    this.dragId = 0;
    const finish = (): void => {
      this.runtime.endGuiResizeDrag({ dragId }).catch(() => {});
      this.onFinished();
    };
    if (!this.inFlight && !this.pending) finish();
    else this.endWaiting = finish;
  }

  cancel(): void {
    if (!this.dragging) return;
    const dragId = this.dragId;
    this.dragId = 0;
    this.pending = null;
    this.endWaiting = null;
    this.runtime.endGuiResizeDrag({ dragId }).catch(() => {});
    this.onFinished();
  }

  private pump(): void {
    if (this.inFlight || !this.pending) return;
    const request = this.pending;
    this.pending = null;
    this.inFlight = true;
    const settle = (): void => {
      this.inFlight = false;
      if (this.pending) this.pump();
      else if (this.endWaiting) {
        const end = this.endWaiting;
        this.endWaiting = null;
        end();
      }
    };
    this.runtime.requestGuiResize(request).then(settle, settle);
  }
}
