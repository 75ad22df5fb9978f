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
  const { device, error, connectionLoss } = useStoreSnapshot();
  if (device) return <Ready />;
  if (connectionLoss || error) return <StartupErrorScreen detail={error?.detail ?? ''} loss={connectionLoss} />;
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
