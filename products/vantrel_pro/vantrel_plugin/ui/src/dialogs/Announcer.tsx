// The page's polite live region: each outcome of a user's action (a preset
// saved, renamed, updated, deleted, loaded or stepped to; a setting applied;
// the link back) is said once, in the display language it was told in. It
// stays reachable under modal dialogs and over the lost-link layer.
import { useEffect, useState } from 'preact/hooks';
import type { DeviceStore } from '../app/deviceStore';
import type { Announcement, Words } from '../app/storeCore';
import { useStoreSnapshot, useUi } from '../app/providers';
import type { LocaleTexts } from '../content/locale';
import { MODAL_EXEMPT } from '../controls/modalBackground';

/** The words of an outcome in the texts `t`. */
export function announcementText(t: LocaleTexts, a: Announcement): string {
  const text = t.access[a.key];
  return typeof text === 'function' ? text(words(t, a.subject)) : text;
}

/** `w` in the texts `t`. */
export const words = (t: LocaleTexts, w: Words): string => (typeof w === 'function' ? w(t) : w);

/** A setting's row and the choice made in it, glued as the language in force when told punctuates them. */
export const settingChoice =
  (row: Words, choice: Words): Words =>
  (t) =>
    t.access.setting(words(t, row), words(t, choice));

/** Tells "<subject>: done" once the plug-in did what the user asked (a reset, a gain matched). */
export function tellDone(store: DeviceStore, subject: Words, change: Promise<boolean>): void {
  void change.then((ok) => ok && store.announce('actionDone', subject));
}

/** Tells "<subject>: applied" once the plug-in took a setting the user chose. */
export function tellApplied(store: DeviceStore, subject: Words, change: Promise<boolean>): void {
  void change.then((ok) => ok && store.announce('settingApplied', subject));
}

export function Announcer() {
  const { announcement } = useStoreSnapshot();
  const { t } = useUi();
  // Fixed when told: a later change of language does not say it again.
  const [said, setSaid] = useState<{ seq: number; text: string } | null>(null);
  useEffect(() => {
    if (announcement) setSaid({ seq: announcement.seq, text: announcementText(t, announcement) });
    // Once per outcome.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [announcement?.seq]);
  return (
    <div
      class="visually-hidden announcer"
      role="status"
      aria-live="polite"
      aria-atomic="true"
      {...{ [MODAL_EXEMPT]: '' }}
    >
      {/* A new node per outcome: the same words told twice are said twice. */}
      {said && <span key={said.seq}>{said.text}</span>}
    </div>
  );
}
