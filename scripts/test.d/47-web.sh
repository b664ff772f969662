#!/usr/bin/env bash
# The web pages (web/) in a real browser: headless Chromium driven by
# Selenium against busybox httpd serving the CGI over a scratch copy of the
# sample database, once with the Lua 5.1 module (the devices') and once with
# 5.4, and the live case over the event stream (with a stand-in for the
# module's change feed where it has none). When Chromium cannot start, the
# suite says so and names the browser cases it skipped; the checks that need
# no browser still run. First the guards and escapes alone, in both Luas.
set -euo pipefail
cd "$(dirname "$0")/../.."
stage=web
source scripts/stage.bash
# busybox-static, as the power-cut stage has it (the two packages exclude each other).
scripts/setup busybox-static chromium chromium-driver python3-selenium

for lua in 5.1 5.4; do
  result=$(lua$lua web/tests/test_guard.lua) ||
    { echo "$result"; fail "web/tests/test_guard.lua failed with Lua $lua"; }
  echo "   guards and escapes, Lua $lua: $(tail -n 1 <<<"$result")"
done

# scripts/web, which each run starts, builds here too; built first, so that
# no run waits on the build.
quietly out/web.log configure_and_build . out/web -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DQELVO_LUA=ON -DQELVO_BUILD_TOOLS=ON
browser_suite() {  # name, options...
  local name=$1 log=out/web-browser-$1.log; shift
  # Debian's Selenium is /usr/bin/python3's; PATH may find another python3.
  if ! /usr/bin/python3 web/tests/test_browser.py "$@" >"$log" 2>&1; then
    tail -n 80 "$log"
    fail "the browser suite failed: $name (whole log: $log)"
  fi
  grep -E '^web: Chromium cannot start|^   live change' "$log" | sed 's/^web: /   /' || true
  echo "   browser, $name: $(tail -n 1 "$log")"
}
browser_suite lua5.1 --lua 5.1
browser_suite lua5.4 --lua 5.4
browser_suite events --lua 5.1 --watch-shim
