#!/usr/bin/env bash
# Builds the Debian package with scripts/package in two fresh clones of the
# last commit (HEAD: uncommitted changes are not part of it), in folders of
# different names and depths and under different umasks, and checks that the
# two packages are the same byte for byte.
#   check_reproducible.sh SOURCE_FOLDER
set -uo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build_in() {
  local folder=$1 mask=$2
  mkdir -p "$(dirname "$folder")"
  if ! (umask "$mask" && git clone --quiet "$source" "$folder" && "$folder/scripts/package") >"$folder.log" 2>&1; then
    echo "FAIL: scripts/package in $folder (umask $mask):" >&2
    tail -n 20 "$folder.log" >&2
    exit 1
  fi
  ls "$folder"/build/sdl-test_*.deb
}

started=$SECONDS
first=$(build_in "$work/one/sdl-test" 022) || exit 1
second=$(build_in "$work/two/a/longer/path/to/another-clone" 002) || exit 1
echo "two package builds took $((SECONDS - started)) s"

if cmp "$first" "$second"; then
  echo "ok:   $(basename "$first") is the same from both clones ($(sha256sum <"$first" | cut -c1-16)…)"
  exit 0
fi
echo "FAIL: the two packages differ" >&2
for deb in "$first" "$second"; do
  echo "$deb:" >&2
  ar tv "$deb" >&2
  dpkg-deb --contents "$deb" >&2
done
exit 1
