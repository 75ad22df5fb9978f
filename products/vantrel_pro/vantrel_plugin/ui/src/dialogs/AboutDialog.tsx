// About the product, with the credits and the open-source licence list.
import { useEffect, useRef, useState } from 'preact/hooks';
import { useUi } from '../app/providers';
import { PRODUCT_NAME, PRODUCT_VERSION, fill } from '../content/locale';
import { Dialog } from '../controls/Dialog';
import logoUrl from '../assets/orlenby-logo.png';

const CREDIT_LINES = [
  'Orlenby engineering',
  'Orlenby sound design',
  'Beta testers',
  'Inter typeface by Rasmus Andersson',
  'Preact',
];
// Sorted when the dialog first shows: the first comparison of text loads the
// collation data, which the page's start-up does not need.
let credits: string[] | null = null;
const sortedCredits = (): string[] =>
  (credits ??= CREDIT_LINES.slice().sort((a, b) => a.localeCompare(b, 'en', { sensitivity: 'base' })));
const RIGHTS = '© Orlenby. All rights reserved.';

let licenseText: Promise<string> | null = null;
export function loadLicenses(): Promise<string> {
  licenseText ??= import('../content/third-party-licenses').then((m) => m.default);
  licenseText.catch(() => (licenseText = null));
  return licenseText;
}

export function AboutDialog({ onClose }: { onClose(): void }) {
  const { t } = useUi();
  const [view, setView] = useState<'about' | 'licenses'>('about');
  const [licenses, setLicenses] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const switched = useRef(false);
  useEffect(() => {
    if (view !== 'licenses' || licenses !== null) return;
    loadLicenses().then(setLicenses, () => setFailed(true));
  }, [view, licenses]);
  // Switching views moves focus to the licence text, or back to its link.
  useEffect(() => {
    if (!switched.current) {
      switched.current = true;
      return;
    }
    document
      .querySelector<HTMLElement>(view === 'licenses' ? '.about-dialog .licenses-text' : '.about-body .link-button')
      ?.focus();
  }, [view]);

  const title = view === 'about' ? fill(t.common.about, { product: PRODUCT_NAME }) : t.common.openSourceLicenses;
  return (
    <Dialog
      title={title}
      onEscape={view === 'licenses' ? () => setView('about') : onClose}
      onBackdrop={onClose}
      class={`about-dialog ${view}`}
    >
      <div class="panel-head">
        {view === 'licenses' && <h2 class="dialog-title">{t.common.openSourceLicenses}</h2>}
        <button
          type="button"
          class="icon-button close-button"
          aria-label={t.common.close}
          title={t.common.close}
          onClick={onClose}
        >
          ×
        </button>
      </div>
      {view === 'about' ? (
        <div class="about-body">
          <img class="maker-logo" src={logoUrl} alt="Orlenby" width={192} height={48} />
          <h2 class="about-product">{PRODUCT_NAME}</h2>
          <p class="about-version">v{PRODUCT_VERSION}</p>
          <ul class="credits">
            {sortedCredits().map((c) => (
              <li key={c}>{c}</li>
            ))}
          </ul>
          <p class="rights">{RIGHTS}</p>
          <button type="button" class="link-button" onClick={() => setView('licenses')}>
            {t.common.openSourceLicenses}
          </button>
        </div>
      ) : (
        <div class="licenses-body">
          <textarea
            class="licenses-text"
            aria-label={t.common.openSourceLicenses}
            readOnly
            value={failed ? t.common.licensesLoadError : (licenses ?? t.common.loading)}
          />
          <div class="dialog-buttons">
            <button type="button" class="button" onClick={() => setView('about')}>
              {t.common.back}
            </button>
          </div>
        </div>
      )}
    </Dialog>
  );
}
