import { useEffect, useRef, useState } from 'preact/hooks';
import { ProductUiProvider, VantrelDeviceProvider, useStoreSnapshot, useUi } from './app/providers';
import type { DeviceStore } from './app/deviceStore';
import { MainScreen } from './screens/MainScreen';

function LoadingScreen() {
  const { t } = useUi();
  return (
    <div class="fullscreen-message" role="status">
      {t.device.loading}
    </div>
  );
}

function StartupErrorScreen({ detail }: { detail: string }) {
  const { t } = useUi();
  const [open, setOpen] = useState(false);
  return (
    <div class="fullscreen-message startup-error" role="alert">
      <p class="selectable">{t.errors.initialize}</p>
      <button type="button" class="details-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        {t.device.technicalDetails}
      </button>
      {open && <pre class="selectable details">{detail}</pre>}
    </div>
  );
}

function Ready() {
  const rendered = useRef(false);
  useEffect(() => {
    if (rendered.current) return;
    rendered.current = true;
    window.__vantrelPageDiagnostics?.send({ event: 'rendered' });
  }, []);
  return <MainScreen />;
}

function Screens() {
  const { device, error } = useStoreSnapshot();
  if (device) return <Ready />;
  if (error) return <StartupErrorScreen detail={error.detail} />;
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
