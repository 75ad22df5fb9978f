// A popup menu at a point, kept inside the window; arrow keys, Tab and
// Shift+Tab move through enabled entries (wrapping), Home and End go to the
// first and last, so focus never leaves the open menu for what it covers;
// Escape or a press outside closes, and focus returns to the element that had
// it when the menu opened.
import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { isComposing } from '../bridge/hostKeyRouting';
import { useReturnFocus } from './useReturnFocus';

export interface MenuAnchor {
  x: number;
  y: number;
  /** Open to the left or above when it does not fit. */
  flip?: boolean;
  heightRoom?: number;
}

export const MENU_WIDTH = 240;

export function placeMenu(
  anchor: MenuAnchor,
  width: number,
  height: number,
  vw: number,
  vh: number,
): { left: number; top: number } {
  let left = anchor.x;
  let top = anchor.y;
  if (anchor.flip) {
    if (left + width > vw) left = anchor.x - width;
    if (top + height > vh) top = anchor.y - height;
  }
  left = Math.max(0, Math.min(left, vw - width));
  top = Math.max(0, Math.min(top, vh - height));
  return { left, top };
}

interface Props {
  anchor: MenuAnchor;
  label: string;
  onClose(): void;
  children: ComponentChildren;
  /** Selector of the entry to focus first; the first enabled entry otherwise. */
  initialFocus?: string;
  /** Where focus goes on closing when nothing had it at the opening (a right click). */
  returnFocus?(): HTMLElement | null | undefined;
}

export function Menu({ anchor, label, onClose, children, initialFocus, returnFocus }: Props) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: anchor.x, top: anchor.y });
  useReturnFocus(returnFocus);

  useLayoutEffect(() => {
    const el = ref.current!;
    const height = anchor.heightRoom ?? el.offsetHeight;
    setPos(placeMenu(anchor, MENU_WIDTH, height, window.innerWidth, window.innerHeight));
    // With every entry disabled the menu itself holds focus, and its keys.
    const first = (initialFocus && el.querySelector<HTMLElement>(initialFocus)) || entries(el)[0] || el;
    first.focus();
    // Placed and focused when the menu opens at a point, not on every render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [anchor.x, anchor.y]);

  useEffect(() => {
    const onDown = (e: PointerEvent): void => {
      if (!ref.current?.contains(e.target as Node)) onClose();
    };
    window.addEventListener('pointerdown', onDown, true);
    return () => window.removeEventListener('pointerdown', onDown, true);
  }, [onClose]);

  return (
    <div
      ref={ref}
      class="menu"
      role="menu"
      aria-label={label}
      tabIndex={-1}
      style={{ left: `${pos.left}px`, top: `${pos.top}px`, width: `${MENU_WIDTH}px` }}
      onKeyDown={(e) => menuKeyDown(e, ref.current!, onClose)}
    >
      {children}
    </div>
  );
}

function entries(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>('[role^="menuitem"]:not([aria-disabled="true"])'));
}

/** The keys of an open menu `root`: moving among its entries, and Escape, which calls `close`. */
export function menuKeyDown(e: KeyboardEvent, root: HTMLElement, close: () => void): void {
  if (isComposing(e)) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    e.stopPropagation();
    close();
    return;
  }
  const list = entries(root);
  const i = list.indexOf(document.activeElement as HTMLElement);
  const forward = e.key === 'ArrowDown' || (e.key === 'Tab' && !e.shiftKey);
  const backward = e.key === 'ArrowUp' || (e.key === 'Tab' && e.shiftKey);
  const next = forward
    ? (i + 1) % list.length
    : backward
      ? (i - 1 + list.length) % list.length
      : e.key === 'Home'
        ? 0
        : e.key === 'End'
          ? list.length - 1
          : null;
  if (next === null) return;
  e.preventDefault();
  list[next]?.focus();
}

export function MenuItem(props: {
  onSelect(): void;
  disabled?: boolean;
  checked?: boolean;
  radio?: boolean;
  danger?: boolean;
  title?: string;
  children: ComponentChildren;
  class?: string;
}) {
  return (
    <button
      type="button"
      class={`menu-item ${props.danger ? 'danger' : ''} ${props.class ?? ''}`}
      role={props.radio ? 'menuitemradio' : 'menuitem'}
      aria-checked={props.radio ? !!props.checked : undefined}
      aria-disabled={props.disabled ? 'true' : undefined}
      disabled={props.disabled}
      title={props.title}
      onClick={() => {
        if (!props.disabled) props.onSelect();
      }}
    >
      {/* The tick is drawn only: the item says it is checked. */}
      {props.radio && (
        <span class="menu-check" aria-hidden="true">
          {props.checked ? '✓' : ''}
        </span>
      )}
      {props.children}
    </button>
  );
}
