#!/usr/bin/env bash
# Real power cuts: scripts/powercut over ext4, xfs, f2fs and vfat, a bounded
# number of cuts each (QELVO_POWERCUT_CUTS), the file systems in parallel up
# to QELVO_JOBS. One line per file system; the logs are in out/powercut/.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/powercut all "${QELVO_POWERCUT_CUTS:-12}"
