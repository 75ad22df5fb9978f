// Waits for what the page does, never for a fixed time: on a busy machine its
// frames, effects and replies come late, and a key sent or a box measured too
// early finds the page half done. Each wait is bounded; running out is no
// error, the check that follows says what it found. Shared by the page's
// browser tests and the end-to-end test through the plug-in's host.

const BOUND_MS = 10000;

// Resolves once the page has run the effects of what it last drew: a dialog,
// menu or bubble takes its keys (Escape among them) and focus in effects that
// run after the next frame, later still on a busy machine.
export const effectsRun = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve) =>
        requestAnimationFrame(() => setTimeout(() => requestAnimationFrame(() => setTimeout(resolve, 0)), 0)),
      ),
  );

// Waits until the layer `sel` is there and takes keys.
export async function opened(page, sel) {
  await page.waitForSelector(sel);
  await effectsRun(page);
}

// Closes the layer `sel` with Escape, once it takes keys.
export async function escapeFrom(page, sel) {
  await effectsRun(page);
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
