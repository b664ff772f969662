#!/usr/bin/env bash
# The coverage build and run (scripts/coverage), so that it keeps working.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec scripts/coverage
