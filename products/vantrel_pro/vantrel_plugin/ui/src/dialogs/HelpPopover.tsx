// The round "?" button and its help panel, with an optional link into the
// user guide.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { fill } from '../content/locale';
import { useStore, useUi } from '../app/providers';
import { isComposing } from '../bridge/hostKeyRouting';

interface Props {
  label: string;
  text: string;
  section?: string;
  /** "panel": inside the settings panel; "window": under the button. */
  placement: 'panel' | 'window';
  onOpenChange?(open: boolean): void;
}

export interface PopoverBox {
  left: number;
  top: number;
  width: number;
}

type Container = { left: number; right: number } | null;

/** The panel's widest: 320 px, 8 px inside the window, 16 px inside the container. */
export function popoverWidth(container: Container, vw: number): number {
  const width = Math.min(320, vw - 16);
  return container ? Math.min(width, container.right - container.left - 32) : width;
}

/**
 * Places the panel: 8 px below the button, above it near the window bottom.
 * `panelHeight` is the panel's height at popoverWidth.
 */
export function placePopover(
  button: DOMRect,
  container: Container,
  panelHeight: number,
  vw: number,
  vh: number,
): PopoverBox {
  const width = popoverWidth(container, vw);
  let left: number;
  if (container) {
    left = Math.min(Math.max(button.left, container.left + 16), container.right - 16 - width);
  } else {
    left = Math.min(Math.max(8, button.left), vw - 8 - width);
  }
  let top = button.bottom + 8;
  if (container && top + panelHeight > vh - 8) top = button.top - 8 - panelHeight;
  if (!container) top = Math.min(top, vh - 8 - panelHeight);
  return { left, top: Math.max(8, top), width };
}

export function HelpButton({ label, text, section, placement, onOpenChange }: Props) {
  const store = useStore();
  const { t } = useUi();
  const [open, setOpenState] = useState(false);
  const [box, setBox] = useState<PopoverBox | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const title = fill(t.common.help, { label });
  const setOpen = (on: boolean): void => {
    setOpenState(on);
    onOpenChange?.(on);
  };

  const place = (): void => {
    const b = button.current?.getBoundingClientRect();
    if (!b) return;
    const container =
      placement === 'panel' ? (button.current?.closest('.settings-panel')?.getBoundingClientRect() ?? null) : null;
    // Measured at the width it will have: before its first placement the
    // panel sits unplaced without a width limit and would measure shorter.
    const p = panel.current;
    if (p)
      Object.assign(p.style, { left: '0px', top: '0px', maxWidth: `${popoverWidth(container, window.innerWidth)}px` });
    setBox(placePopover(b, container, p?.offsetHeight ?? 0, window.innerWidth, window.innerHeight));
  };

  // `place` and `setOpen` are new each render; the effects follow `open` only.
  useLayoutEffect(() => {
    if (open) place();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent): void => {
      const target = e.target as Node;
      if (!panel.current?.contains(target) && !button.current?.contains(target)) setOpen(false);
    };
    const onMove = (): void => place();
    const onKey = (e: KeyboardEvent): void => {
      if (e.key !== 'Escape' || isComposing(e)) return;
      e.preventDefault();
      e.stopPropagation();
      setOpen(false);
      button.current?.focus();
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('pointerdown', onDown, true);
    window.addEventListener('resize', onMove);
    window.addEventListener('scroll', onMove, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('pointerdown', onDown, true);
      window.removeEventListener('resize', onMove);
      window.removeEventListener('scroll', onMove, true);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  return (
    <>
      <button
        ref={button}
        type="button"
        class="help-button"
        aria-label={title}
        title={title}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        ?
      </button>
      {open && (
        <div
          ref={panel}
          class="help-popover"
          role="dialog"
          aria-label={title}
          style={
            box ? { left: `${box.left}px`, top: `${box.top}px`, maxWidth: `${box.width}px` } : { visibility: 'hidden' }
          }
        >
          <p class="help-text">{text}</p>
          {section && (
            <button
              type="button"
              class="link-button"
              onClick={() => {
                setOpen(false);
                void store.openHelpDocument(section);
              }}
            >
              {t.common.openUserGuide}
            </button>
          )}
        </div>
      )}
    </>
  );
}
