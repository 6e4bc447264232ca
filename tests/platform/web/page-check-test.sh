#!/usr/bin/env bash
# scripts/check-page passes the page's code as it is, and fails a copy of it with a fault of each
# kind planted, naming that fault.
set -euo pipefail
here=$(cd "$(dirname "$0")/../../.." && pwd)
check=$here/scripts/check-page
page=$here/src/platform/web/page
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$check" "$page" > "$work/clean.txt" 2>&1 || { cat "$work/clean.txt"; echo "FAIL: the page's code does not pass the check"; exit 1; }

failures=0
# plant NAME EXPECTED CODE: CODE appended to a copy of edits.js must fail the check with EXPECTED.
plant() {
  local name=$1 expected=$2 code=$3
  rm -rf "$work/page" && cp -r "$page" "$work/page"
  printf '\n%s\n' "$code" >> "$work/page/edits.js"
  if "$check" "$work/page" > "$work/out.txt" 2>&1; then
    echo "FAIL: $name passed the check"; failures=$((failures + 1))
  elif ! grep -qE -- "$expected" "$work/out.txt"; then
    cat "$work/out.txt"; echo "FAIL: $name failed the check without $expected"; failures=$((failures + 1))
  else
    echo "ok: $name ($expected)"
  fi
}
plant "a call on a property that does not exist" "TS2339|TS2551" \
  "/** @param {{ map: { remove(): void } }} state */ export function drop(state) { state.lmap.remove(); }"
plant "an unused variable" "no-unused-vars" \
  "export function count() { const unused = 1; return 2; }"
plant "a promise left floating" "no-floating-promises" \
  "export function ask() { fetch('x'); }"
plant "an empty catch" "no-empty" \
  "/** @param {() => void} f */ export function quietly(f) { try { f(); } catch { } }"
plant "a function called before it is defined" "TS2448" \
  "export function early() { late(); const late = () => 1; }"
if [ "$failures" -ne 0 ]; then exit 1; fi
echo "page check: the clean code passes and every planted fault fails"
