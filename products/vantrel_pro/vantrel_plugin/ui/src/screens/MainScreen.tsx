// The ready page: header, strips, waveform panel, cards, and what opens
// over them. Whatever a full-page layer covers is inert while it is up (and
// whatever a modal dialog covers, by the dialog itself).
import { useEffect, useState } from 'preact/hooks';
import { useDevice, useStoreSnapshot, useUi } from '../app/providers';
import { ResizeGrip } from '../bridge/ResizeGrip';
import { isExternalBrowser } from '../bridge/webviewBridge';
import { AboutDialog } from '../dialogs/AboutDialog';
import { Announcer } from '../dialogs/Announcer';
import { ConnectionLostOverlay } from '../dialogs/ConnectionLost';
import { ConsentOverlay } from '../dialogs/ConsentOverlay';
import { Notices } from '../dialogs/Notices';
import { SettingsPanel } from '../dialogs/SettingsPanel';
import { PresetBrowser } from '../presets/PresetBrowser';
import { InflateCard, MixCard } from './Cards';
import { Header } from './Header';
import { LevelStrip } from './LevelStrip';
import { WaveformPanel } from './WaveformPanel';

function useWindowWidth(): number {
  const [width, setWidth] = useState(window.innerWidth);
  useEffect(() => {
    const on = (): void => setWidth(window.innerWidth);
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return width;
}

export function MainScreen() {
  const { diagnostics } = useDevice();
  const lost = useStoreSnapshot().connectionLoss !== null;
  const { t } = useUi();
  const width = useWindowWidth();
  const [view, setView] = useState<'visualizer' | 'presets'>('visualizer');
  const [settings, setSettings] = useState(false);
  const [about, setAbout] = useState(false);
  const blocking = diagnostics.crash_reporting_consent === null;
  const presets = view === 'presets';
  const covered = blocking || about || presets;

  return (
    <div class="page">
      <div class="screen-layers" inert={lost} aria-hidden={lost}>
        {/* The notices take a strip of their own below the screens: they cover no control. */}
        <div class="screen-area">
          <div class="main-layer" inert={covered} aria-hidden={covered}>
            <Header
              width={width}
              onAbout={() => setAbout(true)}
              onPresets={() => setView(view === 'presets' ? 'visualizer' : 'presets')}
              onSettings={() => setSettings(!settings)}
            />
            <main class="main-row">
              <LevelStrip side="input" />
              <div class="center-column">
                <WaveformPanel />
                <div class="card-row">
                  <InflateCard />
                  <MixCard />
                </div>
              </div>
              <LevelStrip side="output" />
            </main>
            {settings && <SettingsPanel onClose={() => setSettings(false)} />}
          </div>
          {presets && <PresetBrowser onClose={() => setView('visualizer')} />}
        </div>
        {!blocking && !lost && <Notices />}
        {about && !blocking && <AboutDialog onClose={() => setAbout(false)} />}
        {blocking && <ConsentOverlay />}
      </div>
      {lost && <ConnectionLostOverlay />}
      <Announcer />
      {/* The browser has no window of the plug-in's to resize. */}
      {!isExternalBrowser() && <ResizeGrip label={t.device.resizeWindow} blocked={blocking || lost} />}
    </div>
  );
}
