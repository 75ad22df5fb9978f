// A focusable value text that turns into an edit field on click, Enter or
// Space. Enter or leaving the field commits once; Escape cancels.
import { useEffect, useRef, useState } from 'preact/hooks';
import { isComposing, restoreHostFocus } from '../bridge/hostKeyRouting';
import { parseTypedNumber } from '../app/params';
import { lines, useUi } from '../app/providers';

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
  label?: string;
  /** The parent decides when a press opens the field (drag handles). */
  pressHandledByParent?: boolean;
}

export function firstNumberText(text: string): string {
  const m = /[+\-\u2212]?\d+(?:\.\d+)?/.exec(text);
  return m ? m[0].replace('\u2212', '-') : '';
}

export function EditableValue(props: Props) {
  const { t, hint } = useUi();
  const [localEditing, setLocalEditing] = useState(false);
  const editing = props.editing ?? localEditing;
  const setEditing = (on: boolean): void => {
    setLocalEditing(on);
    props.onEditingChange?.(on);
  };
  const input = useRef<HTMLInputElement>(null);
  const done = useRef(false);

  useEffect(() => {
    if (!editing) return;
    done.current = false;
    input.current?.focus();
    input.current?.select();
  }, [editing]);

  const finish = (commit: boolean): void => {
    if (done.current) return;
    done.current = true;
    if (commit) {
      const n = parseTypedNumber(input.current?.value ?? '');
      if (n !== null) props.onCommit(n);
    }
    setEditing(false);
    restoreHostFocus();
  };

  if (editing) {
    return (
      <input
        ref={input}
        class={`value-field ${props.class ?? ''}`}
        defaultValue={firstNumberText(props.text)}
        aria-label={props.label}
        title={hint(t.hints.input)}
        onPointerDown={(e) => e.stopPropagation()}
        onKeyDown={(e) => {
          if (isComposing(e)) return;
          if (e.key === 'Enter') finish(true);
          else if (e.key === 'Escape') {
            e.stopPropagation();
            finish(false);
          }
        }}
        onBlur={() => finish(true)}
      />
    );
  }
  return (
    <span
      class={`editable-value ${props.class ?? ''}`}
      role="button"
      tabIndex={0}
      aria-label={props.label}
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
        }
      }}
    >
      {props.text}
    </span>
  );
}
