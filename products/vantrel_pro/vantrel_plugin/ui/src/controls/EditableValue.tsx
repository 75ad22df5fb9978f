// A focusable value text that turns into an edit field on click, Enter or
// Space. Enter or leaving the field commits once; Escape cancels. A text
// without a number is refused with the reason, and the field stays open.
// The value keeps its parameter's name while the value it shows changes (the
// host may move it while it has focus) and says the value as its value text:
// a value that is the only keyboard road to its parameter (a handle's) is a
// slider; any other is a spin button whose field opens by Enter or Space.
import { useId, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { hostWindowTakesFocus, isComposing, restoreHostFocus } from '../bridge/hostKeyRouting';
import { decimalSeparatorOf, parseTypedNumber } from '../app/params';
import { lines, useUi } from '../app/providers';
import { lost } from './useReturnFocus';

/** What a value that stands for a slider tells assistive technology, and its keys. */
export interface SliderRole {
  aria: Record<string, string | number>;
  /** Handles a navigation key; true when it did. */
  onKey(e: KeyboardEvent): boolean;
}

interface Props {
  text: string;
  onCommit(value: number): void;
  class?: string;
  /** The control's own title when hover help is hidden. */
  title?: string;
  /** The control's text for the tooltip. */
  tooltip?: string;
  /** Opens the field from outside (a click on a handle's value). */
  editing?: boolean;
  onEditingChange?(editing: boolean): void;
  /** The parameter's name, announced before the value. */
  label?: string;
  /** The parent decides when a press opens the field (drag handles). */
  pressHandledByParent?: boolean;
  slider?: SliderRole;
  /** The value as assistive technology reads it (range, number, value text), when it is not a slider. */
  valueAria?: Record<string, string | number>;
}

export function firstNumberText(text: string): string {
  const m = /[+\-\u2212]?\d+(?:\.\d+)?/.exec(text);
  return m ? m[0].replace('\u2212', '-') : '';
}

export function EditableValue(props: Props) {
  const { t, hint, locale } = useUi();
  const [localEditing, setLocalEditing] = useState(false);
  const [refused, setRefused] = useState(false);
  const editing = props.editing ?? localEditing;
  const setEditing = (on: boolean): void => {
    setLocalEditing(on);
    props.onEditingChange?.(on);
  };
  const input = useRef<HTMLInputElement>(null);
  const shown = useRef<HTMLSpanElement>(null);
  const done = useRef(false);
  // Focus comes back to the value once the field has closed by a key.
  const refocus = useRef(false);
  const separator = decimalSeparatorOf(locale);
  const refusalId = useId();
  const openedWith = useRef<string | null>(null);
  if (!editing) openedWith.current = null;

  // As the field or the value is drawn, so that keys pressed the moment it
  // opens or closes reach it. Focus already in the field keeps what is typed;
  // focus the user has moved on since the field closed stays where it went.
  useLayoutEffect(() => {
    if (!editing) {
      if (refocus.current && lost(document.activeElement)) shown.current?.focus();
      refocus.current = false;
      return;
    }
    done.current = false;
    setRefused(false);
    if (document.activeElement === input.current) return;
    input.current?.focus();
    input.current?.select();
  }, [editing]);

  const finish = (commit: boolean, byKey: boolean): void => {
    if (done.current) return;
    // A field left as it opened changes nothing: the host may have moved the
    // value since, and committing the text it opened with would move it back.
    if (commit && input.current?.value !== openedWith.current) {
      const n = parseTypedNumber(input.current?.value ?? '', separator);
      if (n === null && byKey) {
        setRefused(true);
        return;
      }
      if (n !== null) props.onCommit(n);
    }
    done.current = true;
    // In the web view the host window takes the keyboard back; an ordinary
    // browser has none, and focus returns to the value.
    refocus.current = byKey && !hostWindowTakesFocus();
    setEditing(false);
    restoreHostFocus();
  };

  if (editing) {
    // The text the field opened with: the host moving the value meanwhile
    // neither rewrites it nor takes the selection from under the user.
    openedWith.current ??= firstNumberText(props.text);
    const initial = openedWith.current;
    return (
      <span class="value-edit">
        <input
          ref={input}
          class={`value-field ${props.class ?? ''}`}
          defaultValue={initial}
          inputMode="decimal"
          aria-label={props.label}
          aria-invalid={refused || undefined}
          aria-describedby={refused ? refusalId : undefined}
          title={hint(t.hints.input)}
          onPointerDown={(e) => e.stopPropagation()}
          onInput={() => setRefused(false)}
          onKeyDown={(e) => {
            if (isComposing(e)) return;
            if (e.key === 'Enter') finish(true, true);
            else if (e.key === 'Escape') {
              e.stopPropagation();
              finish(false, true);
            }
          }}
          onBlur={() => finish(true, false)}
        />
        {refused && (
          <span id={refusalId} class="value-refusal" role="alert">
            {t.common.notANumber}
          </span>
        )}
      </span>
    );
  }
  const slider = props.slider;
  return (
    <span
      ref={shown}
      class={`editable-value ${props.class ?? ''}`}
      role={slider ? 'slider' : props.valueAria ? 'spinbutton' : 'button'}
      tabIndex={0}
      // Named by the parameter alone; the value is its value text.
      aria-label={props.label}
      {...(slider?.aria ?? props.valueAria)}
      title={hint(lines(props.tooltip ?? props.text, t.hints.number), props.title)}
      onPointerDown={(e) => {
        if (!props.pressHandledByParent) e.stopPropagation();
      }}
      onClick={(e) => {
        if (props.pressHandledByParent) return;
        e.stopPropagation();
        setEditing(true);
      }}
      onDblClick={(e) => {
        if (!props.pressHandledByParent) e.stopPropagation();
      }}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          e.stopPropagation();
          setEditing(true);
        } else if (slider?.onKey(e)) {
          e.preventDefault();
          e.stopPropagation();
        }
      }}
    >
      {props.text}
    </span>
  );
}
