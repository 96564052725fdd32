#!/usr/bin/env bash
# Paths are turned from wide text and back through their UTF-8 bytes (plat::PathFromWide and
# plat::WideFromPath), never by std::filesystem's own conversion of wide text: that one follows the
# "C" locale and throws on the first letter outside ASCII, so a Korean folder name ended the
# program. Fails when an object of the programs (not of their tests) holds such a conversion: its
# code then holds libstdc++'s __throw_conversion_error or its wide-text codecvt.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
mapfile -t objects < <(find "$build" -name '*.o' -not -path "$build/tests/*" -not -path '*/test_*.dir/*' 2>/dev/null | sort)
if [ ${#objects[@]} -eq 0 ]; then
  echo "path-conversions: no objects under $build/: build the programs first" >&2
  exit 1
fi
found=0
for object in "${objects[@]}"; do
  if nm -C "$object" 2>/dev/null | grep -E '__throw_conversion_error|codecvt<wchar_t, char' >/dev/null; then
    echo "path-conversions: ${object#"$build"/} converts wide text to a path (or back) through std::filesystem;" \
         "use plat::PathFromWide / plat::WideFromPath" >&2
    found=1
  fi
done
[ "$found" -eq 0 ] && echo "path-conversions: ${#objects[@]} objects, no wide-text path conversion"
exit "$found"
