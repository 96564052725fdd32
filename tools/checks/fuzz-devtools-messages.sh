#!/usr/bin/env bash
# Fuzzes the DevTools pipe's inbox and the page's keeper (what a browser writes on the pipe) for a
# bounded time.
set -euo pipefail
source "$(dirname "$0")/lib/fuzz.bash"
fuzz_prepare devtools_messages
# Seeds: the page created, attached and crashed; a help window; odd shapes.
printf '\001{"method":"Target.targetCreated","params":{"targetInfo":{"targetId":"P","type":"page","url":"http://127.0.0.1:1/"}}}\000{"id":2,"result":{"sessionId":"S"}}\000{"method":"Target.targetCrashed","params":{"targetId":"P","status":"killed","errorCode":9}}\000' >"$corpus/seed-crash"
printf '\007{"method":"Target.targetCreated","params":{"targetInfo":{"targetId":"H","type":"page","url":"https://support.google.com/"}}}\000[1]\000{"id":"2"}\000{"method":"Target.detachedFromTarget","params":{"sessionId":"S"}}\000' >"$corpus/seed-odd"
fuzz_run devtools_messages 65536
