// A modal dialog: Escape (not while composing) and Tab cycling inside.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { isComposing } from '../bridge/hostKeyRouting';

const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href], [tabindex="0"]';

export function trapTab(dialog: HTMLElement, e: KeyboardEvent): void {
  if (e.key !== 'Tab') return;
  const list = Array.from(dialog.querySelectorAll<HTMLElement>(FOCUSABLE));
  e.preventDefault();
  if (!list.length) {
    dialog.focus();
    return;
  }
  const i = list.indexOf(document.activeElement as HTMLElement);
  const next = e.shiftKey ? (i <= 0 ? list.length - 1 : i - 1) : (i + 1) % list.length;
  list[next].focus();
}

interface Props {
  title: string;
  onEscape?(): void;
  children: ComponentChildren;
  class?: string;
  backdrop?: boolean;
  onBackdrop?(): void;
  role?: 'dialog' | 'alertdialog';
  /** Element to focus on open; the dialog itself otherwise. */
  autoFocus?: string;
}

export function Dialog(props: Props) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const target = (props.autoFocus && el.querySelector<HTMLElement>(props.autoFocus)) || el;
    target.focus();
  }, []);
  return (
    <div
      class="dialog-backdrop"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) props.onBackdrop?.();
      }}
    >
      <div
        ref={ref}
        class={`dialog ${props.class ?? ''}`}
        role={props.role ?? 'dialog'}
        aria-modal="true"
        aria-label={props.title}
        tabIndex={-1}
        onKeyDown={(e) => {
          if (e.key === 'Escape' && !isComposing(e)) {
            e.preventDefault();
            e.stopPropagation();
            props.onEscape?.();
            return;
          }
          trapTab(ref.current!, e);
        }}
      >
        {props.children}
      </div>
    </div>
  );
}
