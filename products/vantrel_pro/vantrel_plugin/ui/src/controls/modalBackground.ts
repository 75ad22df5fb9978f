// What an open modal dialog covers: everything beside the dialog's branch of
// the document, up to the body, is inert and hidden from assistive
// technology while the dialog is open, as aria-modal alone does not make it;
// a landmark the dialog is drawn inside (a named section, main) stops being
// one meanwhile, so the landmark list offers nothing but the dialog.
// Called from the dialog's own effect (UI thread); the dialog owns the change
// and gives it back when it closes.

/** Elements that stay reachable under a dialog: the live announcements and the error notices. */
export const MODAL_EXEMPT = 'data-modal-exempt';

interface Covered {
  element: HTMLElement;
  ariaHidden: string | null;
}

/** An ancestor of the dialog that was a landmark, with the attributes it had. */
interface Unmarked {
  element: HTMLElement;
  attributes: [string, string | null][];
}

const LANDMARK_ROLES = ['banner', 'complementary', 'contentinfo', 'form', 'main', 'navigation', 'region', 'search'];
const LANDMARK_TAGS = /^(ASIDE|FOOTER|FORM|HEADER|MAIN|NAV|SECTION)$/;
// A role of none is ignored where a name is given, so the name goes too.
const LANDMARK_ATTRIBUTES = ['role', 'aria-label', 'aria-labelledby'];

function isLandmark(element: HTMLElement): boolean {
  const role = element.getAttribute('role');
  return role !== null ? LANDMARK_ROLES.includes(role) : LANDMARK_TAGS.test(element.tagName);
}

/**
 * Makes every element beside `dialog`'s ancestors inert and aria-hidden, except
 * those already inert (a layer the page covers on its own) and those marked
 * MODAL_EXEMPT; answers the function that gives each back its own state.
 */
export function coverAround(dialog: HTMLElement): () => void {
  const covered: Covered[] = [];
  const unmarked: Unmarked[] = [];
  for (let node = dialog.parentElement; node && node !== document.body; node = node.parentElement) {
    if (!isLandmark(node)) continue;
    const element = node;
    unmarked.push({ element, attributes: LANDMARK_ATTRIBUTES.map((name) => [name, element.getAttribute(name)]) });
    element.removeAttribute('aria-label');
    element.removeAttribute('aria-labelledby');
    element.setAttribute('role', 'none');
  }
  for (let node: HTMLElement = dialog; node.parentElement && node !== document.body; node = node.parentElement) {
    for (const sibling of Array.from(node.parentElement.children)) {
      if (sibling === node || !(sibling instanceof HTMLElement)) continue;
      if (
        sibling.hasAttribute('inert') ||
        sibling.hasAttribute(MODAL_EXEMPT) ||
        /^(SCRIPT|STYLE|TEMPLATE)$/.test(sibling.tagName)
      )
        continue;
      covered.push({ element: sibling, ariaHidden: sibling.getAttribute('aria-hidden') });
      sibling.setAttribute('inert', '');
      sibling.setAttribute('aria-hidden', 'true');
    }
  }
  return () => {
    for (const { element, attributes } of unmarked.reverse()) {
      for (const [name, value] of attributes) {
        if (value === null) element.removeAttribute(name);
        else element.setAttribute(name, value);
      }
    }
    for (const { element, ariaHidden } of covered.reverse()) {
      element.removeAttribute('inert');
      if (ariaHidden === null) element.removeAttribute('aria-hidden');
      else element.setAttribute('aria-hidden', ariaHidden);
    }
  };
}
