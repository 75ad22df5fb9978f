// The text of the fake bootstrap as the page's tests and dev server run it:
// the web view bootstrap's own page protocol and invoke, then the scripted device.
import { readFileSync } from 'node:fs';

const parts = [
  '../../../../../quor/quor/src/bootstrap/protocol.js',
  '../../../../../quor/quor/src/bootstrap/invoke.js',
  './fake-bootstrap.js',
];

export function fakeBootstrapSource() {
  return parts.map((part) => readFileSync(new URL(part, import.meta.url), 'utf8')).join('\n');
}
