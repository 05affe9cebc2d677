#!/usr/bin/env bash
# The manual pages render without a warning from man or groff (a table wider
# than the line, an unknown request, a bad escape) at the usual 80 columns.
#
#   man_lint.sh PAGE...
#
# Exits 77 (skipped) where man is missing.
set -euo pipefail
command -v man >/dev/null || { echo "skipped: man is not installed"; exit 77; }
failed=0
for page in "$@"; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null || echo "man failed on $page")
    if [ -n "$warnings" ]; then
        echo "FAILED: $page"
        printf '%s\n' "$warnings"
        failed=1
    fi
done
exit $failed
