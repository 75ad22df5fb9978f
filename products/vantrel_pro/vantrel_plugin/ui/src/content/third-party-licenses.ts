// The licence list of the open-source code and fonts the page carries,
// loaded by the About dialog on first use.
import preactLicense from '../../node_modules/preact/LICENSE?raw';
import interLicense from '../../node_modules/@fontsource/inter/LICENSE?raw';

const text = [
  'Preact',
  'https://preactjs.com',
  '',
  preactLicense.trim(),
  '',
  '----------------------------------------------------------------------',
  '',
  'Inter typeface (via @fontsource/inter)',
  'https://rsms.me/inter',
  '',
  interLicense.trim(),
  '',
].join('\n');

export default text;
