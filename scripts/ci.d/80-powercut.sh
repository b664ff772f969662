#!/usr/bin/env bash
# Real power cuts: scripts/powercut over ext4, xfs, f2fs and vfat, a bounded
# number of cuts each (QELVO_POWERCUT_CUTS), the file systems in parallel up
# to QELVO_JOBS; half of each writer's cuts are triggered by the disk while
# its cache holds unflushed writes. Then the replay: every crash state of
# every flush interval of QELVO_POWERCUT_STORES traced stores, on vfat and
# ext4. One line per file system; the logs are in out/powercut/.
set -euo pipefail
cd "$(dirname "$0")/../.."
status=0
scripts/powercut all "${QELVO_POWERCUT_CUTS:-12}" || status=1
scripts/powercut replay vfat,ext4 "${QELVO_POWERCUT_STORES:-50}" || status=1
exit $status
