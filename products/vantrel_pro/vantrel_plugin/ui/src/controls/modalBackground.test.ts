import { afterEach, describe, expect, it } from 'vitest';
import { coverAround } from './modalBackground';

afterEach(() => {
  document.body.innerHTML = '';
});

describe('coverAround', () => {
  it('covers everything beside the dialog branch and gives each element its own state back', () => {
    document.body.innerHTML = `
      <div id="page">
        <div id="layers">
          <header id="header"><button>a</button></header>
          <main id="main"><div id="labels" aria-hidden="true"></div><div id="host"><div id="dialog"></div></div></main>
          <div id="covered" inert aria-hidden="true"></div>
          <div id="notices" data-modal-exempt></div>
        </div>
        <div id="announcer" data-modal-exempt role="status"></div>
        <div id="grip"></div>
      </div>
      <script></script>`;
    const $ = (id: string) => document.getElementById(id)!;
    const state = (id: string) => [$(id).hasAttribute('inert'), $(id).getAttribute('aria-hidden')];
    const ids = ['header', 'labels', 'covered', 'notices', 'announcer', 'grip', 'host', 'main', 'layers', 'page'];
    const before = ids.map(state);
    const uncover = coverAround($('dialog'));
    expect(Object.fromEntries(ids.map((id) => [id, state(id)]))).toEqual({
      header: [true, 'true'],
      labels: [true, 'true'],
      // Already covered by the page, and what stays reachable: untouched.
      covered: [true, 'true'],
      notices: [false, null],
      announcer: [false, null],
      grip: [true, 'true'],
      // The dialog's own branch.
      host: [false, null],
      main: [false, null],
      layers: [false, null],
      page: [false, null],
    });
    expect(document.querySelector('script')!.hasAttribute('inert')).toBe(false);
    uncover();
    expect(ids.map(state)).toEqual(before);
  });

  it('unmarks the landmarks the dialog is drawn inside and gives them their roles and names back', () => {
    document.body.innerHTML = `
      <main id="main"><section id="strip" aria-label="IN"><div id="region" role="region" aria-labelledby="h">
        <h2 id="h">In</h2><div id="dialog" role="dialog"></div></div></section></main>`;
    const $ = (id: string) => document.getElementById(id)!;
    const attributes = (id: string) => ['role', 'aria-label', 'aria-labelledby'].map((a) => $(id).getAttribute(a));
    const ids = ['main', 'strip', 'region'];
    const before = ids.map(attributes);
    const uncover = coverAround($('dialog'));
    expect(ids.map(attributes)).toEqual([
      ['none', null, null],
      ['none', null, null],
      ['none', null, null],
    ]);
    expect($('dialog').getAttribute('role')).toBe('dialog');
    uncover();
    expect(ids.map(attributes)).toEqual(before);
  });

  it('gives back in the reverse order when dialogs stack', () => {
    document.body.innerHTML = `<div id="a"></div><div id="b"><div id="first"></div><div id="second"></div></div>`;
    const $ = (id: string) => document.getElementById(id)!;
    const first = coverAround($('first'));
    const second = coverAround($('second'));
    expect($('first').hasAttribute('inert')).toBe(true);
    second();
    expect($('first').hasAttribute('inert')).toBe(false);
    expect($('a').hasAttribute('inert')).toBe(true);
    first();
    expect($('a').hasAttribute('inert')).toBe(false);
  });
});
