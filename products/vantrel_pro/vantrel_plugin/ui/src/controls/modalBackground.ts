// What an open modal dialog covers: everything beside the dialog's branch of
// the document, up to the body, is inert and hidden from assistive
// technology while the dialog is open, as aria-modal alone does not make it.
// Called from the dialog's own effect (UI thread); the dialog owns the change
// and gives it back when it closes.

/** Elements that stay reachable under a dialog: the live announcements and the error notices. */
export const MODAL_EXEMPT = 'data-modal-exempt';

interface Covered {
  element: HTMLElement;
  ariaHidden: string | null;
}

/**
 * Makes every element beside `dialog`'s ancestors inert and aria-hidden, except
 * those already inert (a layer the page covers on its own) and those marked
 * MODAL_EXEMPT; answers the function that gives each back its own state.
 */
export function coverAround(dialog: HTMLElement): () => void {
  const covered: Covered[] = [];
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
    for (const { element, ariaHidden } of covered.reverse()) {
      element.removeAttribute('inert');
      if (ariaHidden === null) element.removeAttribute('aria-hidden');
      else element.setAttribute('aria-hidden', ariaHidden);
    }
  };
}
