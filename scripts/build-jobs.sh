#!/usr/bin/env bash
# Prints how many compile jobs this machine takes: every core, but no more
# than one per 1.5 GiB of available memory (a Qt or sanitized translation
# unit takes up to about that much). PLOVEX_JOBS overrides.
set -euo pipefail
if [ -n "${PLOVEX_JOBS:-}" ]; then echo "$PLOVEX_JOBS"; exit 0; fi
cores=$(nproc 2>/dev/null || echo 2)
mem_kib=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || echo 0)
by_mem=$(( mem_kib / (1536 * 1024) ))
jobs=$cores
[ "$by_mem" -gt 0 ] && [ "$by_mem" -lt "$jobs" ] && jobs=$by_mem
[ "$jobs" -lt 1 ] && jobs=1
echo "$jobs"
