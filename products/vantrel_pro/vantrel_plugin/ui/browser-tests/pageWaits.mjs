// Waits for what the page does, never for a fixed time: on a busy machine its
// frames, effects and replies come late, and a key sent or a box measured too
// early finds the page half done. Each wait is bounded; running out is no
// error, the check that follows says what it found. Shared by the page's
// browser tests and the end-to-end test through the plug-in's host.

const BOUND_MS = 10000;

// Waits until focus is inside `sel` (or on it): a dialog, menu or field takes
// its keys (Escape among them) in the effect that moves focus into it, so
// focus there says its keys are taken. Resolves to whether it came.
export const keysTaken = (page, sel) => eventually(page, (s) => document.activeElement?.closest(s) != null, sel);

// Waits until the layer `sel` is there and takes keys.
export async function opened(page, sel) {
  await page.waitForSelector(sel);
  await keysTaken(page, sel);
}

// The keydown listeners on the page's window (with `capture`, those of the
// capturing phase only), as the DevTools protocol lists them.
export async function windowKeyListeners(page, { capture = false } = {}) {
  const session = await page.context().newCDPSession(page);
  try {
    const { result } = await session.send('Runtime.evaluate', { expression: 'window' });
    const { listeners } = await session.send('DOMDebugger.getEventListeners', { objectId: result.objectId });
    return listeners.filter((l) => l.type === 'keydown' && (!capture || l.useCapture)).length;
  } finally {
    await session.detach();
  }
}

// Opens the bubble `sel` by `open()` and waits until it takes keys: a bubble
// leaves focus where it was and takes Escape through a listener on the
// window. Resolves to a wait for the bubble to have let go of its keys once
// it has gone (until then it takes the Escape meant for what it covers).
// `capture`: the bubble listens in the capturing phase.
export async function bubbleOpened(page, sel, open, { capture = true } = {}) {
  const keys = () => windowKeyListeners(page, { capture });
  // A bubble already showing takes keys already.
  const showing = (await page.$(sel)) !== null;
  const before = await keys();
  await open();
  await page.waitForSelector(sel);
  if (!showing) await reading(keys, (n) => n > before);
  return () => reading(keys, (n) => n <= before);
}

// Closes the layer `sel` with Escape, once it takes keys (a bubble opened by
// bubbleOpened takes them already, with focus elsewhere).
export async function escapeFrom(page, sel, { focusInside = true } = {}) {
  if (focusInside) await keysTaken(page, sel);
  await page.keyboard.press('Escape');
  await page.waitForSelector(sel, { state: 'detached' });
}

// Whether `sel` has gone within the bound.
export const gone = (page, sel) =>
  page.waitForSelector(sel, { state: 'detached', timeout: BOUND_MS }).then(
    () => true,
    () => false,
  );

// Waits for `predicate` to hold in the page; resolves to whether it did.
export const eventually = (page, predicate, arg) =>
  page.waitForFunction(predicate, arg, { timeout: BOUND_MS }).then(
    () => true,
    () => false,
  );

// Reads `read()` until `ok` holds of what it read; returns the last reading.
export async function reading(read, ok) {
  let value = await read();
  for (const until = Date.now() + BOUND_MS; !ok(value) && Date.now() < until; value = await read()) {
    await new Promise((r) => setTimeout(r, 50));
  }
  return value;
}

// Waits until the page has laid itself out: the boxes of `sel` stay put over
// three animation frames, and with `canvas`, that canvas's drawing buffer has
// its box's size (it is redrawn for a new window size).
export async function settled(page, sel, canvas = null) {
  await page.evaluate(() => (window.__settledBoxes = { text: null, frames: 0 }));
  await eventually(
    page,
    ({ sel, canvas }) => {
      const boxes = JSON.stringify(
        [...document.querySelectorAll(sel)].map((e) => {
          const r = e.getBoundingClientRect();
          return [r.left, r.top, r.width, r.height];
        }),
      );
      const seen = window.__settledBoxes;
      seen.frames = seen.text === boxes ? seen.frames + 1 : 0;
      seen.text = boxes;
      const c = canvas && document.querySelector(canvas);
      const r = c?.getBoundingClientRect();
      const dpr = window.devicePixelRatio || 1;
      const drawnToSize =
        !c || (Math.abs(c.width - r.width * dpr) <= dpr + 1 && Math.abs(c.height - r.height * dpr) <= dpr + 1);
      return seen.frames >= 2 && boxes !== '[]' && drawnToSize;
    },
    { sel, canvas },
  );
}

// A hash of what canvas `sel` shows, and how many of its sampled pixels are painted.
export async function canvasSignature(page, sel) {
  return page.$eval(sel, (c) => {
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let h = 0;
    let painted = 0;
    for (let i = 0; i < d.length; i += 16) {
      h = (h * 31 + d[i] + d[i + 1] * 3 + d[i + 2] * 7 + d[i + 3]) >>> 0;
      if (d[i + 3]) painted++;
    }
    return { h, painted };
  });
}
