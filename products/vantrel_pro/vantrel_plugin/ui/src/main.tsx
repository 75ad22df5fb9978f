// Page entry: polyfills, key routing, theme, then the application.
import '@fontsource/inter/latin-400.css';
import '@fontsource/inter/latin-500.css';
import '@fontsource/inter/latin-600.css';
import '@fontsource/inter/latin-700.css';
import '@fontsource/inter/latin-900.css';
import './styles.css';
import { render } from 'preact';
import { installHostKeyRouting } from './bridge/hostKeyRouting';
import { installPolyfills } from './app/polyfills';
import { applyTheme } from './app/theme';
import { DeviceStore } from './app/deviceStore';
import { App } from './App';

installPolyfills();
installHostKeyRouting();

const ALLOW_CONTEXT_MENU =
  'input, textarea, select, [contenteditable=""], [contenteditable="true"], [data-allow-context-menu="true"]';

window.__vantrelPageDiagnostics?.send({ event: 'script' });
applyTheme();
window.addEventListener(
  'contextmenu',
  (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!target?.closest(ALLOW_CONTEXT_MENU)) event.preventDefault();
  },
  true,
);
const store = new DeviceStore();
render(<App store={store} />, document.getElementById('root')!);
void store.start();
