// A modal dialog: Escape (not while composing) and Tab cycling inside. Keys
// are handled at the window for the topmost open dialog, so they work even
// when focus fell back to the document body. Closing returns focus to the
// element that had it when the dialog opened. While it is open, the page
// beside it is inert and hidden (see modalBackground.ts).
import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { isComposing, isEditable } from '../bridge/hostKeyRouting';
import { coverAround } from './modalBackground';
import { useReturnFocus } from './useReturnFocus';

const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href], [tabindex="0"]';

/** The first Tab stop inside `root` (null when it has none). */
export function firstTabStop(root: Element | null): HTMLElement | null {
  if (!root) return null;
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).find((e) => e.tabIndex >= 0) ?? null;
}

export function trapTab(dialog: HTMLElement, e: KeyboardEvent): void {
  if (e.key !== 'Tab') return;
  // Tab stops only: a radio group's unchosen options (tabindex -1) are reached by arrows.
  const list = Array.from(dialog.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((e) => e.tabIndex >= 0);
  e.preventDefault();
  if (!list.length) {
    dialog.focus();
    return;
  }
  const i = list.indexOf(document.activeElement as HTMLElement);
  const next = e.shiftKey ? (i <= 0 ? list.length - 1 : i - 1) : (i + 1) % list.length;
  list[next].focus();
}

interface OpenDialog {
  element: () => HTMLElement | null;
  escape: () => void;
}
const stack: OpenDialog[] = [];
let listening = false;

function onKey(e: KeyboardEvent): void {
  const top = stack[stack.length - 1];
  const el = top?.element();
  if (!top || !el || e.defaultPrevented) return;
  if (e.key === 'Escape') {
    if (isComposing(e)) return;
    e.preventDefault();
    e.stopPropagation();
    top.escape();
  } else if (e.key === 'Tab') {
    trapTab(el, e);
  }
}

interface Props {
  title: string;
  onEscape?(): void;
  children: ComponentChildren;
  class?: string;
  onBackdrop?(): void;
  role?: 'dialog' | 'alertdialog';
  /** Element to focus on open; the dialog itself otherwise. */
  autoFocus?: string;
  /** The id of the text that says what the dialog is about (an alert dialog's message). */
  describedBy?: string;
  /** Where focus goes on closing when nothing had it at the opening. */
  returnFocus?(): HTMLElement | null | undefined;
}

export function Dialog(props: Props) {
  const ref = useRef<HTMLDivElement>(null);
  const backdrop = useRef<HTMLDivElement>(null);
  const escape = useRef(props.onEscape);
  escape.current = props.onEscape;
  useReturnFocus(props.returnFocus);

  // As it is drawn, before the next frame: keys pressed the moment it opens
  // (Escape, Tab, a name typed) find it ready.
  useLayoutEffect(() => {
    const el = ref.current;
    const uncover = backdrop.current ? coverAround(backdrop.current) : () => {};
    // Focus something inside has already taken (a field typed into at once) is kept.
    if (el && !el.contains(document.activeElement)) {
      const target = (props.autoFocus && el.querySelector<HTMLElement>(props.autoFocus)) || el;
      target.focus();
      // A text field opens with its text selected, so that what is typed replaces it.
      if (target instanceof HTMLInputElement && isEditable(target)) target.select();
    }
    if (!listening) {
      listening = true;
      window.addEventListener('keydown', onKey);
    }
    const entry: OpenDialog = { element: () => ref.current, escape: () => escape.current?.() };
    stack.push(entry);
    return () => {
      const i = stack.indexOf(entry);
      if (i >= 0) stack.splice(i, 1);
      uncover();
    };
    // Once per opening: the focus target is read when the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return (
    <div
      ref={backdrop}
      class="dialog-backdrop"
      onPointerDown={(e) => {
        if (e.target !== e.currentTarget) return;
        // The press would otherwise move focus to the page uncovered beneath,
        // after it has gone back to where it was when the dialog opened.
        e.preventDefault();
        props.onBackdrop?.();
      }}
    >
      <div
        ref={ref}
        class={`dialog ${props.class ?? ''}`}
        role={props.role ?? 'dialog'}
        aria-modal="true"
        aria-label={props.title}
        aria-describedby={props.describedBy}
        tabIndex={-1}
      >
        {props.children}
      </div>
    </div>
  );
}
