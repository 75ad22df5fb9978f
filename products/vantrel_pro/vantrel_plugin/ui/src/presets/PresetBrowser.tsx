// The preset browser over the main screen: lists, detail, actions and the
// save, rename and delete dialogs.
import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { PresetCatalog, PresetItem } from '../app/deviceTypes';
import { clamp } from '../app/params';
import { lines, useDevice, useStore, useUi } from '../app/providers';
import { isComposing, restoreHostFocus } from '../bridge/hostKeyRouting';
import { PRESET_DESCRIPTIONS } from '../content/presetDescriptions';
import { Dialog } from '../controls/Dialog';
import { menuKeyDown } from '../controls/Menu';
import { useReturnFocus } from '../controls/useReturnFocus';
import { PresetBar } from './PresetBar';
import { Tags } from './Tags';

export interface Selection {
  presetId: string;
  activeId: string;
}

/** The clicked preset while the active one is unchanged; else the active one. */
export function shownPreset(catalog: PresetCatalog, selection: Selection | null, activeId: string): PresetItem | null {
  if (selection && selection.activeId === activeId) {
    const p = catalog.presets.find((x) => x.id === selection.presetId);
    if (p) return p;
  }
  return catalog.presets.find((x) => x.id === activeId) ?? null;
}

/**
 * Where focus goes when the user preset `id` is deleted: the user preset after
 * it in the list, else the one before it; null when it is the only one.
 */
export function neighbourAfterDelete(catalog: PresetCatalog, id: string): string | null {
  const users = catalog.presets.filter((p) => p.origin === 'user');
  const i = users.findIndex((p) => p.id === id);
  if (i < 0) return null;
  return (users[i + 1] ?? users[i - 1])?.id ?? null;
}

/** The longest name in characters (code points), as the plug-in counts them. */
export const MAX_NAME = 64;

/** `text` cut to at most `max` code points, never inside a surrogate pair. */
export function limitCodePoints(text: string, max: number): string {
  let count = 0;
  let end = 0;
  for (const c of text) {
    if (++count > max) return text.slice(0, end);
    end += c.length;
  }
  return text;
}

export const validName = (name: string): string | null => {
  const trimmed = name.trim();
  return trimmed.length > 0 ? trimmed : null;
};

/** The height of a user preset's row (styles.css `.user-rows li`): the rows are placed by it. */
export const USER_ROW_PX = 28;
/** Rows drawn beyond each edge of the view, so a scroll step shows drawn rows. */
const OVERSCAN_ROWS = 10;

/** The rows of `count` that a view of `viewHeight` px, scrolled `scrolled` px into the rows, shows. */
export function rowsInView(count: number, scrolled: number, viewHeight: number): { first: number; end: number } {
  const first = Math.max(0, Math.floor(scrolled / USER_ROW_PX) - OVERSCAN_ROWS);
  const end = Math.min(count, Math.ceil((scrolled + viewHeight) / USER_ROW_PX) + OVERSCAN_ROWS);
  return { first, end: Math.max(first, end) };
}

type BrowserDialog =
  { kind: 'save' } | { kind: 'rename'; preset: PresetItem } | { kind: 'delete'; preset: PresetItem } | null;

/** Cuts the field's text to MAX_NAME code points, keeping the caret where it was. */
function limitField(field: HTMLInputElement): string {
  const cut = limitCodePoints(field.value, MAX_NAME);
  if (cut !== field.value) {
    const caret = Math.min(field.selectionStart ?? cut.length, cut.length);
    field.value = cut;
    field.setSelectionRange(caret, caret);
  }
  return cut;
}

function NameDialog({
  title,
  confirm,
  initial,
  onSubmit,
  onClose,
}: {
  title: string;
  confirm: string;
  initial: string;
  onSubmit(name: string): void;
  onClose(): void;
}) {
  const { t } = useUi();
  const [name, setName] = useState(initial);
  const trimmed = validName(name);
  const close = (): void => {
    onClose();
    restoreHostFocus();
  };
  const submit = (): void => {
    if (trimmed === null) return;
    onSubmit(trimmed);
    close();
  };
  return (
    <Dialog title={title} onEscape={close} onBackdrop={close} class="small-dialog" autoFocus=".text-field">
      <h2 class="dialog-title">{title}</h2>
      <input
        class="text-field"
        aria-label={t.common.presetName}
        placeholder={t.common.presetName}
        value={name}
        onInput={(e) => {
          const field = e.currentTarget as HTMLInputElement;
          // The field's own maxLength counts UTF-16 units; cut by code points
          // instead, once an input method has finished composing.
          if (!(e as InputEvent).isComposing) limitField(field);
          setName(field.value);
        }}
        onCompositionEnd={(e) => setName(limitField(e.currentTarget as HTMLInputElement))}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !isComposing(e)) submit();
        }}
      />
      <div class="dialog-buttons">
        <button type="button" class="button" onClick={close}>
          {t.common.cancel}
        </button>
        <button type="button" class="button primary" disabled={trimmed === null} onClick={submit}>
          {confirm}
        </button>
      </div>
    </Dialog>
  );
}

function ActionsMenu({ preset, onRename, onDelete }: { preset: PresetItem; onRename(): void; onDelete(): void }) {
  const store = useStore();
  const { t, hint } = useUi();
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (!open) return;
    menu.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
    const onDown = (e: PointerEvent): void => {
      if (!menu.current?.contains(e.target as Node) && !button.current?.contains(e.target as Node)) setOpen(false);
    };
    window.addEventListener('pointerdown', onDown, true);
    return () => window.removeEventListener('pointerdown', onDown, true);
  }, [open]);
  // Focus goes back to the button first, so a dialog the choice opens gives it back there.
  const choose = (fn: () => void) => () => {
    setOpen(false);
    button.current?.focus();
    fn();
  };
  return (
    <div class="actions-wrap">
      <button
        ref={button}
        type="button"
        class="button actions-button"
        aria-label={t.common.presetActions}
        title={t.common.presetActions}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        onKeyDown={(e) => {
          if (e.key === 'ArrowDown') {
            e.preventDefault();
            setOpen(true);
          }
        }}
      >
        …
      </button>
      {open && (
        <div
          ref={menu}
          class="menu actions-menu"
          role="menu"
          aria-label={t.common.presetActions}
          onFocusOut={(e) => {
            if (!menu.current?.contains(e.relatedTarget as Node)) setOpen(false);
          }}
          onKeyDown={(e) =>
            menuKeyDown(e, menu.current!, () => {
              setOpen(false);
              button.current?.focus();
            })
          }
        >
          <button
            type="button"
            class="menu-item"
            role="menuitem"
            title={hint(t.hints.update)}
            onClick={choose(() => void store.overwriteUserPreset(preset.id))}
          >
            {t.common.update}
          </button>
          <button
            type="button"
            class="menu-item"
            role="menuitem"
            title={hint(t.hints.rename)}
            onClick={choose(onRename)}
          >
            {t.common.rename}
          </button>
          <button
            type="button"
            class="menu-item danger"
            role="menuitem"
            title={hint(t.hints.delete)}
            onClick={choose(onDelete)}
          >
            {t.common.delete}
          </button>
        </div>
      )}
    </div>
  );
}

function ValuePreview({
  label,
  text,
  normalized,
  active,
  title,
}: {
  label: string;
  text: string;
  normalized: number | null;
  active: boolean;
  title: string;
}) {
  const angle = -135 + 270 * clamp(normalized ?? 0, 0, 1);
  const rad = (angle * Math.PI) / 180;
  return (
    <div class={`value-preview ${active ? '' : 'dimmed'}`} title={title}>
      <svg width="44" height="44" viewBox="0 0 44 44" aria-hidden="true">
        <circle cx="22" cy="22" r="18" class="preview-body" />
        <line x1="22" y1="22" x2={22 + 14 * Math.sin(rad)} y2={22 - 14 * Math.cos(rad)} class="preview-pointer" />
      </svg>
      <span class="preview-label">{label}</span>
      <span class="preview-text">{text}</span>
    </div>
  );
}

function PresetDetail({ preset, onRename, onDelete }: { preset: PresetItem; onRename(): void; onDelete(): void }) {
  const store = useStore();
  const { t, hint, locale } = useUi();
  const description = preset.origin === 'factory' ? PRESET_DESCRIPTIONS[preset.id] : undefined;
  const rec = description?.recommendation;
  const recLines = rec ? t.singles.recommendation(rec.inputPeakDbfs, rec.targetGrDb[0], rec.targetGrDb[1]) : null;
  return (
    <div class="preset-detail">
      <div class="detail-head">
        <h2 class="detail-name" title={preset.name}>
          {preset.name}
        </h2>
        <Tags tags={preset.tags} />
        <div class="detail-actions">
          <button
            type="button"
            class="button primary"
            title={hint(t.hints.load, t.common.load)}
            onClick={() => void store.applyPreset(preset.id)}
          >
            {t.common.load}
          </button>
          {preset.origin === 'user' && <ActionsMenu preset={preset} onRename={onRename} onDelete={onDelete} />}
        </div>
      </div>
      {description && (
        <div class="description selectable">
          {description.paragraphs[locale].map((p) => (
            <p key={p}>{p}</p>
          ))}
          {recLines && (
            <p class="recommendation">
              {recLines[0]}
              <br />
              {recLines[1]}
            </p>
          )}
        </div>
      )}
      <div class="value-previews">
        {preset.values.map((v) => (
          <ValuePreview key={v.label} {...v} title={t.singles.presetValuePreview} />
        ))}
      </div>
    </div>
  );
}

export function PresetBrowser({ onClose }: { onClose(): void }) {
  // The Delete dialog is described by its question.
  const deleteQuestion = useId();
  const store = useStore();
  const { presetCatalog, activePreset } = useDevice();
  const { t, hint } = useUi();
  const [selection, setSelection] = useState<Selection | null>(null);
  const [dialog, setDialog] = useState<BrowserDialog>(null);
  const list = useRef<HTMLDivElement>(null);
  const userRows = useRef<HTMLUListElement>(null);
  // The list's scroll position and height: the user rows in view are drawn.
  const [view, setView] = useState({ top: 0, height: 600 });
  const measureView = useCallback((): void => {
    const l = list.current;
    if (!l) return;
    setView((v) =>
      v.top === l.scrollTop && v.height === l.clientHeight ? v : { top: l.scrollTop, height: l.clientHeight },
    );
  }, []);
  useReturnFocus();

  // Before a preset goes, focus moves to its neighbour in the list (or the
  // list itself): once its dialog has closed and the list is no longer covered.
  const focusOnClose = useRef<string | null | undefined>(undefined);
  useLayoutEffect(() => {
    if (dialog || focusOnClose.current === undefined) return;
    const next = focusOnClose.current;
    focusOnClose.current = undefined;
    const item =
      next === null ? null : list.current?.querySelector<HTMLElement>(`[data-preset-id="${CSS.escape(next)}"]`);
    (item ?? list.current)?.focus();
  }, [dialog]);

  useEffect(() => {
    void store.refreshPresetCatalog();
  }, [store]);
  // After a save focus goes to the new preset (the active one): scrolled to, drawn, then focused.
  const focusId = useRef<string | null>(null);
  const [, redraw] = useState(0);
  const focusActive = (): void => {
    const id = store.device?.activePreset.preset_id;
    if (!id) return;
    const l = list.current;
    const rows = userRows.current;
    const index = store.device!.presetCatalog.presets.filter((p) => p.origin === 'user').findIndex((p) => p.id === id);
    if (l && rows && index >= 0) l.scrollTop = rows.offsetTop + index * USER_ROW_PX - l.clientHeight / 2;
    setSelection(null);
    focusId.current = id;
    redraw((n) => n + 1);
    measureView();
  };
  useEffect(() => {
    if (focusId.current === null) return;
    // A dialog opened since takes focus: the preset is not focused behind it.
    if (dialog) {
      focusId.current = null;
      return;
    }
    const item = list.current?.querySelector<HTMLElement>(`[data-preset-id="${CSS.escape(focusId.current)}"]`);
    if (!item) return; // drawn once the view is measured
    item.focus();
    focusId.current = null;
  });
  // What opened the browser is covered now: the preset shown is scrolled
  // into view, drawn, and focus goes to it.
  const openedOn = useRef<string | undefined | null>(null);
  if (openedOn.current === null) openedOn.current = shownPreset(presetCatalog, selection, activePreset.preset_id)?.id;
  const focusPending = useRef(true);
  useLayoutEffect(() => {
    const l = list.current;
    const rows = userRows.current;
    const index = rows
      ? presetCatalog.presets.filter((p) => p.origin === 'user').findIndex((p) => p.id === openedOn.current)
      : -1;
    if (l && rows && index >= 0) l.scrollTop = rows.offsetTop + index * USER_ROW_PX - l.clientHeight / 2;
    measureView();
    // Once, as the browser opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => {
    if (!focusPending.current) return;
    if (dialog) {
      focusPending.current = false;
      return;
    }
    const l = list.current;
    const selected = l?.querySelector<HTMLElement>('.preset-item.selected');
    if (!selected && l && l.scrollTop !== view.top) return; // drawn once the view is measured
    (selected ?? l)?.focus();
    focusPending.current = false;
  });
  useEffect(() => {
    window.addEventListener('resize', measureView);
    return () => window.removeEventListener('resize', measureView);
  }, [measureView]);
  // Escape closes the browser whenever no dialog of it is open: listened for
  // all along, so an Escape pressed as soon as a dialog has closed (before
  // the page's effects have run again) is not lost.
  const escapeCloses = useRef({ dialog, onClose });
  escapeCloses.current = { dialog, onClose };
  useEffect(() => {
    const onKey = (e: KeyboardEvent): void => {
      if (e.key !== 'Escape' || isComposing(e) || e.defaultPrevented || escapeCloses.current.dialog) return;
      escapeCloses.current.onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const shown = shownPreset(presetCatalog, selection, activePreset.preset_id);
  const factoryPresets = presetCatalog.presets.filter((p) => p.origin === 'factory');
  const userPresets = presetCatalog.presets.filter((p) => p.origin === 'user');
  const rowsTop = userRows.current?.offsetTop ?? 0;
  const { first, end } = rowsInView(userPresets.length, view.top - rowsTop, view.height);
  const group = (presets: PresetItem[]) =>
    presets.map((p) => (
      <li key={p.id}>
        <button
          type="button"
          class={`preset-item ${shown?.id === p.id ? 'selected' : ''}`}
          data-preset-id={p.id}
          aria-current={shown?.id === p.id ? 'true' : undefined}
          title={hint(lines(p.name, t.hints.presetItem), p.name)}
          onClick={() => setSelection({ presetId: p.id, activeId: activePreset.preset_id })}
          onDblClick={() => void store.applyPreset(p.id)}
        >
          <span class={`active-dot ${p.id === activePreset.preset_id ? 'on' : ''}`} aria-hidden="true" />
          <span class="item-name">{p.name}</span>
          {p.id === activePreset.preset_id && <span class="visually-hidden">, {t.access.active}</span>}
          <Tags tags={p.tags} />
        </button>
      </li>
    ));

  return (
    <div class="preset-browser" role="region" aria-label={t.common.presets}>
      <header class="browser-header">
        <div class="header-left">
          <h1 class="browser-title">{t.common.presets}</h1>
        </div>
        <div class="header-center">
          <PresetBar onNameClick={onClose} />
        </div>
        <div class="header-right">
          <button
            type="button"
            class="icon-button close-button"
            aria-label={t.common.closePresets}
            title={t.common.closePresets}
            onClick={onClose}
          >
            ×
          </button>
        </div>
      </header>
      <div class="browser-body">
        <div
          ref={list}
          class="preset-list"
          role="group"
          tabIndex={-1}
          aria-label={t.common.presets}
          onScroll={measureView}
        >
          <h2 class="list-heading">{t.common.factory}</h2>
          <ul>{group(factoryPresets)}</ul>
          <div class="list-heading user-heading">
            <h2>{t.common.user}</h2>
            <button
              type="button"
              class="link-button save-current"
              title={hint(t.hints.save)}
              onClick={() => setDialog({ kind: 'save' })}
            >
              + {t.common.saveCurrent}
            </button>
          </div>
          {presetCatalog.set_aside !== undefined && (
            <p class="presets-unavailable presets-set-aside" role="status">
              {t.singles.presetFileSetAside(presetCatalog.set_aside)}
            </p>
          )}
          {presetCatalog.unavailable !== undefined && (
            <p class="presets-unavailable" role="status">
              {presetCatalog.unavailable}
            </p>
          )}
          <ul
            ref={userRows}
            class="user-rows"
            style={{ height: `${userPresets.length * USER_ROW_PX}px`, paddingTop: `${first * USER_ROW_PX}px` }}
          >
            {group(userPresets.slice(first, end))}
          </ul>
        </div>
        <div class="detail-panel" role="region" aria-label={t.access.presetDetails}>
          {shown && (
            <PresetDetail
              preset={shown}
              onRename={() => setDialog({ kind: 'rename', preset: shown })}
              onDelete={() => setDialog({ kind: 'delete', preset: shown })}
            />
          )}
        </div>
      </div>
      {dialog?.kind === 'save' && (
        <NameDialog
          title={t.common.saveTitle}
          confirm={t.common.save}
          initial=""
          onSubmit={(n) => void store.saveUserPreset(n).then((saved) => saved && focusActive())}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog?.kind === 'rename' && (
        <NameDialog
          title={t.common.renameTitle}
          confirm={t.common.rename}
          initial={dialog.preset.name}
          onSubmit={(n) => void store.renameUserPreset(dialog.preset.id, n)}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog?.kind === 'delete' && (
        <Dialog
          title={t.common.deleteTitle}
          onEscape={() => setDialog(null)}
          onBackdrop={() => setDialog(null)}
          class="small-dialog"
          autoFocus=".button"
          describedBy={deleteQuestion}
        >
          <h2 class="dialog-title">{t.common.deleteTitle}</h2>
          <p id={deleteQuestion} class="delete-confirmation">
            {t.singles.deleteConfirmation(dialog.preset.name)}
          </p>
          <div class="dialog-buttons">
            <button type="button" class="button" onClick={() => setDialog(null)}>
              {t.common.cancel}
            </button>
            <button
              type="button"
              class="button danger"
              onClick={() => {
                focusOnClose.current = neighbourAfterDelete(presetCatalog, dialog.preset.id);
                void store.deleteUserPreset(dialog.preset.id);
                setDialog(null);
              }}
            >
              {t.common.delete}
            </button>
          </div>
        </Dialog>
      )}
    </div>
  );
}
