#!/usr/bin/env bash
# The tree is formatted as .clang-format says (scripts/format applies it).
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/format --check
