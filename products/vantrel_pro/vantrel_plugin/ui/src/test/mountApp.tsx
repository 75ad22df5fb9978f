// Mounts the whole page over the fake bootstrap and scripted device.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { App } from '../App';
import { DeviceStore } from '../app/deviceStore';
import { installFakeHost, removeFakeHost, settle, type FakeDevice } from './fakeHost';

export interface MountedApp {
  device: FakeDevice;
  store: DeviceStore;
  root: HTMLElement;
}

let mounted: { root: HTMLElement; store: DeviceStore } | null = null;

/** Starts the page; telemetry polling is stopped so tests drive it themselves. */
export async function mountApp(config: Record<string, unknown> = {}): Promise<MountedApp> {
  const device = installFakeHost(config);
  const root = document.body.appendChild(document.createElement('div'));
  const store = new DeviceStore(undefined, () => ['en-US']);
  mounted = { root, store };
  await act(async () => {
    render(<App store={store} />, root);
    await store.start();
    await settle();
  });
  store.poller.stop();
  return { device, store, root };
}

export function unmountApp(): void {
  if (mounted) {
    // A timer of this page must not reach the next test's device.
    mounted.store.stop();
    render(null, mounted.root);
    mounted.root.remove();
    mounted = null;
  }
  removeFakeHost();
}

/** Runs a change to the page and lets its timers and promises settle. */
export async function step(change: () => unknown = () => {}): Promise<void> {
  await act(async () => {
    await change();
    await settle();
  });
}

export const click = (el: Element): Promise<void> => step(() => (el as HTMLElement).click());
