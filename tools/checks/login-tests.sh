#!/usr/bin/env bash
# The tests that start the web login's browser must run one at a time and with the raised login
# limit: a property list that CTest reads wrongly would let them start side by side against the
# product's 20 s, which a busy machine does not meet.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
(cd "$build" && ctest --show-only=json-v1) | python3 -c '
import json, re, sys
suites = re.compile(r"^(WebLogin|SongUpdate|SongCommands|ProgramUpdateFlow)\.")
bad, seen = [], 0
for t in json.load(sys.stdin)["tests"]:
    if not (suites.match(t["name"]) or t["name"] == "e2e.song_update"):
        continue
    seen += 1
    props = {p["name"]: p["value"] for p in t.get("properties", [])}
    env = props.get("ENVIRONMENT", []) + props.get("ENVIRONMENT_MODIFICATION", [])
    raised = any(re.match(r"TAVELO_LOGIN_TIMEOUT_S=(set:)?\d+$", e) for e in env)
    if not raised or "login_browser" not in props.get("RESOURCE_LOCK", []):
        bad.append(t["name"])
if not seen:
    sys.exit("no login test found")
for name in bad:
    print("login test without the raised limit or the browser lock:", name)
print(f"{seen - len(bad)} of {seen} login tests hold the browser lock and the raised limit")
sys.exit(1 if bad else 0)
'
