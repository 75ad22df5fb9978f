import { useEffect, useRef } from 'preact/hooks';
import { ProductUiProvider, VantrelDeviceProvider, useStoreSnapshot, useUi } from './app/providers';
import type { DeviceStore } from './app/deviceStore';
import { StartupErrorScreen } from './dialogs/ConnectionLost';
import { MainScreen } from './screens/MainScreen';

function LoadingScreen() {
  const { t } = useUi();
  return (
    <div class="fullscreen-message" role="status">
      {t.device.loading}
    </div>
  );
}

const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), select:not([disabled]), [href], [tabindex]:not([tabindex="-1"])';

/** The first control a keyboard reaches on the page now (none under an inert or hidden layer). */
function firstControl(): HTMLElement | null {
  for (const e of document.querySelectorAll<HTMLElement>(FOCUSABLE)) {
    if (!e.closest('[inert], [aria-hidden="true"]') && e.getClientRects().length > 0) return e;
  }
  return null;
}

/** `returned`: the page came up after the start-up error screen, whose focused Reload button went with it. */
function Ready({ returned }: { returned: boolean }) {
  const rendered = useRef(false);
  useEffect(() => {
    if (rendered.current) return;
    rendered.current = true;
    window.__vantrelPageDiagnostics?.send({ event: 'rendered' });
    // Focus stays on the page rather than falling to its body (a dialog that took it keeps it).
    if (returned && (document.activeElement === null || document.activeElement === document.body))
      firstControl()?.focus();
    // Once, when the main screen first shows.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return <MainScreen />;
}

function Screens() {
  const { device, error, connectionLoss } = useStoreSnapshot();
  const failed = useRef(false);
  if (device) return <Ready returned={failed.current} />;
  if (connectionLoss || error) {
    failed.current = true;
    return <StartupErrorScreen detail={error?.detail ?? ''} loss={connectionLoss} />;
  }
  return <LoadingScreen />;
}

export function App({ store }: { store: DeviceStore }) {
  return (
    <VantrelDeviceProvider store={store}>
      <ProductUiProvider>
        <Screens />
      </ProductUiProvider>
    </VantrelDeviceProvider>
  );
}
