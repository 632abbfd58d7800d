#!/usr/bin/env bash
# Builds the Debian package with scripts/package twice, from fresh copies of
# the sources in folders of different names and depths and under different
# umasks, and checks that the two packages are the same byte for byte.
#   check_reproducible.sh SOURCE_FOLDER
# From a git clone, the copies are a clone and a `git archive` export of the
# last commit (HEAD: uncommitted changes are not part of it), so that the
# package from a release archive is the one from the clone, dated from
# debian/changelog in both. From a tree without .git (itself such an export),
# the copies are two copies of the tree, without its build folders.
set -uo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [[ -e "$source/.git" ]]; then
  if ! command -v git >/dev/null; then
    echo "FAIL: $source is a git clone, but git is missing: install git (scripts/ensure-packages test does)" >&2
    exit 1
  fi
  commit=$(git -C "$source" rev-parse HEAD) || exit 1
  kinds=(clone export)
  copies="a clone and an export"
else
  kinds=(copy copy)
  copies="two copies of the tree"
fi

# Makes a copy of the sources of the given kind in the folder.
copy_sources() {
  local kind=$1 folder=$2
  case $kind in
    clone) git clone --quiet "$source" "$folder" && git -C "$folder" checkout --quiet --detach "$commit" ;;
    export) mkdir "$folder" && git -C "$source" archive "$commit" | tar -x -C "$folder" ;;
    # The build folders (those .gitignore names, and any other folder with a
    # CMakeCache.txt) are not sources.
    copy) mkdir "$folder" && tar -C "$source" --exclude=./build --exclude='./build-*' --exclude='./obj-*' \
      --exclude-tag-all=CMakeCache.txt -c . | tar -x -C "$folder" ;;
  esac
}

build_in() {
  local kind=$1 folder=$2 mask=$3
  mkdir -p "$(dirname "$folder")"
  if ! (umask "$mask" && copy_sources "$kind" "$folder" && "$folder/scripts/package") >"$folder.log" 2>&1; then
    echo "FAIL: scripts/package in a $kind in $folder (umask $mask):" >&2
    tail -n 20 "$folder.log" >&2
    exit 1
  fi
  ls "$folder"/build/sdl-test_*.deb
}

started=$SECONDS
first=$(build_in "${kinds[0]}" "$work/one/sdl-test" 022) || exit 1
second=$(build_in "${kinds[1]}" "$work/two/a/longer/path/to/another-tree" 002) || exit 1
echo "two package builds, from $copies, took $((SECONDS - started)) s"

if cmp "$first" "$second"; then
  echo "ok:   $(basename "$first") is the same from $copies ($(sha256sum <"$first" | cut -c1-16)…)"
  exit 0
fi
echo "FAIL: the two packages differ" >&2
for deb in "$first" "$second"; do
  echo "$deb:" >&2
  ar tv "$deb" >&2
  dpkg-deb --contents "$deb" >&2
done
exit 1
