// The header's controls as Chromium hit-tests them: for every visible button
// of the header, its name and whether the element found at its centre is the
// button itself (or inside it). Shared by the page's browser tests and the
// end-to-end test through the plug-in's host.

/** The controls every header shows, whatever the window size and language. */
export const HEADER_CONTROLS = ['previous preset', 'next preset', 'Delta', 'Bypass', 'User guide', 'Settings'];

/** @returns {Promise<Array<{ name: string, own: boolean, hit: string }>>} */
export function headerHits(page) {
  return page.$$eval('.main-header button', (buttons) => {
    const named = { delta: 'Delta', bypass: 'Bypass', 'guide-button': 'User guide', 'settings-button': 'Settings' };
    return buttons
      .map((b) => {
        const r = b.getBoundingClientRect();
        if (r.width === 0 || r.height === 0) return null;
        const name = b.classList.contains('preset-step')
          ? b === b.parentElement.firstElementChild
            ? 'previous preset'
            : 'next preset'
          : (Object.entries(named).find(([c]) => b.classList.contains(c))?.[1] ?? b.className);
        const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
        return {
          name,
          own: hit !== null && b.contains(hit),
          hit: hit ? hit.getAttribute('class') || hit.tagName : 'nothing',
        };
      })
      .filter((x) => x !== null);
  });
}

/** Checks at one window size that every header control is shown and found at its own centre. */
export async function checkHeaderAt(page, check, label) {
  const found = await headerHits(page);
  const names = found.map((f) => f.name);
  check(
    HEADER_CONTROLS.every((n) => names.includes(n)),
    `${label}: every header control shown (${names})`,
  );
  for (const f of found) check(f.own, `${label}: ${f.name} found at its own centre (found ${f.hit})`);
}
