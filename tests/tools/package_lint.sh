#!/usr/bin/env bash
# The Debian package as a jury gets it: plain `cpack` in the build folder
# makes the .deb and nothing else, and lintian finds no error or warning in
# it (its overrides included).
#
#   package_lint.sh BUILD_DIR
#
# Exits 77 (skipped) where lintian or dpkg-deb is missing.
set -euo pipefail
build=$(cd "$1" && pwd)
for tool in lintian dpkg-deb cpack; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; exit 1; }
made=$(cd "$out" && find . -maxdepth 1 -type f ! -name cpack.log -printf '%f\n' | sort)
debs=$(printf '%s\n' "$made" | grep -c '\.deb$' || true)
if [ "$debs" != 1 ] || [ "$(printf '%s\n' "$made" | wc -l)" != 1 ]; then
    echo "FAILED: cpack should make one .deb and nothing else, made:"
    printf '  %s\n' "$made"
    exit 1
fi
deb=$out/$made
# Every file a jury installs from it, with sane modes; the judges' programs
# among them, for those who judge on the host.
contents=$(dpkg-deb -c "$deb")
printf '%s\n' "$contents"
for program in checker checker-validator checker-cms; do
    if ! printf '%s\n' "$contents" | grep " ./usr/bin/$program\$" >/dev/null; then
        echo "FAILED: the package does not install /usr/bin/$program"
        exit 1
    fi
done
if dpkg-deb -c "$deb" | awk '$1 ~ /w.$/ || $1 ~ /w....$/ { found = 1 } END { exit !found }'; then
    echo "FAILED: a file in the package is writable by others than its owner"
    exit 1
fi
# lintian refuses to run as root without this note; the result is the same.
lintian --fail-on error,warning --show-overrides --pedantic "$deb" 2>&1 | grep -v '^running with root privileges' || true
lintian --fail-on error,warning "$deb" >/dev/null 2>&1 || { echo "FAILED: lintian reports errors or warnings"; exit 1; }
echo ok
