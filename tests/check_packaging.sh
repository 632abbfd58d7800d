#!/usr/bin/env bash
# Checks what `cmake --install` puts under a prefix, that the man page renders
# without a warning, and the Debian package that scripts/package builds over
# debian/: its fields, its contents, its changelog and dates, its program (the
# build's own, as loaded, and hardened), and lintian's verdict.
#   check_packaging.sh BUILD_FOLDER SOURCE_FOLDER VERSION
# With DEB_HOST_ARCH set (a build for another architecture), the package of
# that architecture.
set -uo pipefail
build=$1 source=$2 version=$3
man_page=$source/docs/sdl-test.1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck source=tests/expect.sh
source "$(dirname "$0")/expect.sh"

# cmake --install: the program and its man page, nothing else.
cmake --install "$build" --prefix "$work/prefix" >/dev/null || exit 1
expect_equal "installed files" "$(cd "$work/prefix" && find . -type f -o -type l | sort | tr '\n' ' ')" \
  "./bin/sdl-test ./share/man/man1/sdl-test.1 "
expect_match "installed program is executable" "$(stat -c %A "$work/prefix/bin/sdl-test")" '^-rwx'

# The man page renders without a warning.
expect_equal "groff warnings" "$(groff -man -ww -z "$man_page" 2>&1)" ""

# The Debian package.
arch=${DEB_HOST_ARCH:-$(dpkg --print-architecture)}
"$source/scripts/package" ${DEB_HOST_ARCH:+--arch "$DEB_HOST_ARCH"} >"$work/package.log" 2>&1 || {
  cat "$work/package.log" >&2
  exit 1
}
deb=$source/build${DEB_HOST_ARCH:+-$DEB_HOST_ARCH}/sdl-test_${version}_$arch.deb
field() { dpkg-deb --field "$deb" "$1"; }
expect_equal "Package" "$(field Package)" "sdl-test"
expect_equal "Version" "$(field Version)" "$version"
expect_match "Maintainer" "$(field Maintainer)" '^[^<]+ <[^@ ]+@[^> ]+>$'
expect_equal "Section" "$(field Section)" "x11"
expect_equal "Priority" "$(field Priority)" "optional"
expect_match "Depends names the SDL2 runtime" "$(field Depends)" '(^|, )libsdl2-2\.0-0( |,|$)'
for library in libgl1 libegl1 libgles2; do
  expect_match "Depends names $library, which SDL loads to draw" "$(field Depends)" "(^|, )$library( |,|\$)"
done
expect_match "one-line description" "$(field Description | head -n 1)" '^[a-z].{10,79}$'
expect_match "long description" "$(field Description | sed -n 2p)" '^ [^ ]'

contents=$(dpkg-deb --contents "$deb" | awk '{print $6}' | sort | tr '\n' ' ')
for path in ./usr/bin/sdl-test ./usr/share/man/man1/sdl-test.1.gz ./usr/share/doc/sdl-test/copyright \
  ./usr/share/doc/sdl-test/changelog.gz; do
  expect_match "package holds $path" "$contents" "(^| )${path//./\\.}( |$)"
done
expect_equal "no uncompressed man page" "$(grep -o 'man1/sdl-test\.1 ' <<<"$contents")" ""
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/man/man1/sdl-test.1.gz >"$work/page.gz"
expect_equal "man page is valid gzip" "$(gzip -t "$work/page.gz" 2>&1)" ""
# Header bytes 3 to 7: flags (no stored file name) and a zero time stamp, as gzip -n writes them.
expect_equal "man page gzip header" "$(od -An -tx1 -j3 -N5 "$work/page.gz" | tr -d ' ')" "0000000000"

# The changelog is debian/changelog, whose entry dates the package: every
# file in it bears that date, not the time of the build.
changelog_time=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Timestamp)
expect_equal "changelog is debian/changelog" \
  "$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/sdl-test/changelog.gz | gzip -dc)" \
  "$(cat "$source/debian/changelog")"
expect_equal "dates of the packaged files" \
  "$(dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -tv --full-time | awk '{print $4, $5}' | sort -u)" \
  "$(date -u -d "@$changelog_time" '+%F %T')"

# debian/copyright states the terms of LICENSE.
expect_equal "copyright states LICENSE" \
  "$(sed -n '/^License: MIT/,$p' "$source/debian/copyright" | tail -n +2 | sed 's/^ //; s/^\.$//')" \
  "$(sed -n '/^Permission/,$p' "$source/LICENSE")"

# The packaged program is the one this build tests, as it is loaded (all but
# the symbols and notes that stripping removes), when this build is a plain
# Release one as debian/rules makes; and it keeps its hardening.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/sdl-test >"$work/sdl-test"
if grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$build/CMakeCache.txt" &&
  grep -qx 'CMAKE_CXX_FLAGS:STRING=' "$build/CMakeCache.txt"; then
  objcopy=$(sed -n 's/^CMAKE_OBJCOPY:FILEPATH=//p' "$build/CMakeCache.txt")
  "$objcopy" -O binary "$build/sdl-test" "$work/built.image" &&
    "$objcopy" -O binary "$work/sdl-test" "$work/packaged.image" || exit 1
  expect_equal "packaged program is this build's" "$(cmp "$work/built.image" "$work/packaged.image" 2>&1)" ""
else
  echo "skip: packaged program is this build's (not a plain Release build)"
fi
"$(dirname "$0")/check_hardening.sh" "$work/sdl-test" | sed 's/^ok:   /ok:   packaged program: /' || failed=1

# debian/'s autopkgtest declares what ./run --installed installs. The field
# of the paragraph of a deb822 file that has the field FIRST, with its
# continuation lines.
deb822_field() {
  awk -v first="$2" -v name="$3" '
    /^$/ { paragraph = 0 }
    $0 ~ "^" first ":" { paragraph = 1 }
    paragraph && $0 ~ "^" name ":" { sub("^" name ": *", ""); print; more = 1; next }
    more && /^[ \t]/ { print; next }
    { more = 0 }' "$1"
}
# The names of a Depends-like list, one a line.
as_list() { tr ',' '\n' | tr -d ' ' | grep -v '^$' | sort; }
expect_equal "the autopkgtest's Depends" "$(deb822_field "$source/debian/tests/control" Tests Depends | as_list)" \
  "$( (echo sdl-test && SDL_TEST_LIST_PACKAGES=1 "$source/scripts/ensure-packages" headless) | as_list)"

# lintian, with informational and pedantic tags too: nothing to say.
lintian -I -E --pedantic --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>"$work/lintian.err"
expect_equal "lintian tags" "$(grep -E '^[A-Z]: ' "$work/lintian.log")" ""

exit "$failed"
