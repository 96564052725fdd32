// The browser program the customer-window tests give the program. The customer window's browser
// (the one placed full screen with --kiosk) runs the test's shell lines `customer`, then real
// headless Chromium with the switches `args`; the main window's browser prints its address where
// the program prints its own without a browser (the same output), for the test's page, and waits.
import fs from 'node:fs';
import path from 'node:path';

export const chromiumPath = '/usr/bin/chromium';

export function browserStandIn(dir, { customer = '', args = '' } = {}) {
  const file = path.join(dir, 'browser.sh');
  fs.writeFileSync(file, `#!/bin/sh
case " $* " in
  *" --kiosk "*)
    ${customer}
    exec ${chromiumPath} --headless=new --no-sandbox --disable-gpu ${args} "$@" ;;
esac
for a in "$@"; do
  case "$a" in --app=*) echo "page: \${a#--app=}" ;; esac
done
exec sleep 600
`, { mode: 0o755 });
  return file;
}
