#!/usr/bin/env bash
# Checks what `cmake --install` puts under a prefix, that the man page renders
# without a warning, and the Debian package that CPack builds: its fields,
# its contents, its changelog, lintian's verdict, and that debian/ describes
# the same package.
#   check_packaging.sh BUILD_FOLDER SOURCE_FOLDER VERSION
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
source_time=$("$source/scripts/source-date-epoch") || exit 1
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  exit 1
}
# The architecture of the build's own package (DEB_HOST_ARCH for a build
# for another one).
deb="$work/package/sdl-test_${version}_${DEB_HOST_ARCH:-$(dpkg --print-architecture)}.deb"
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

# The changelog names this version, the maintainer and the package's date,
# which CPack takes by the rule of scripts/source-date-epoch (SOURCE_DATE_EPOCH,
# the last commit, or the commit a git archive was made from); every file in
# the package bears that date too.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/sdl-test/changelog.gz | gzip -dc >"$work/changelog"
expect_equal "changelog heading" "$(head -n 1 "$work/changelog")" "sdl-test ($version) unstable; urgency=medium"
expect_equal "changelog entry" "$(sed -n 3p "$work/changelog")" "  * Release $version."
expect_equal "changelog trailer ($(date -u -d "@$source_time" '+%F %T') UTC)" "$(tail -n 1 "$work/changelog")" \
  " -- $(field Maintainer)  $(LC_ALL=C date -u -R -d "@$source_time")"
expect_equal "dates of the packaged files" \
  "$(dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -tv --full-time | awk '{print $4, $5}' | sort -u)" \
  "$(date -u -d "@$source_time" '+%F %T')"

# packaging/copyright states the terms of LICENSE.
expect_equal "copyright states LICENSE" \
  "$(sed -n '/^License: MIT/,$p' "$source/packaging/copyright" | tail -n +2 | sed 's/^ //; s/^\.$//')" \
  "$(sed -n '/^Permission/,$p' "$source/LICENSE")"

# debian/ (dpkg-buildpackage, sbuild, autopkgtest) makes the same package:
# the same fields, version and copyright, and the same fixed Depends; its
# autopkgtest declares what ./run --installed installs.
# A field of the paragraph of a deb822 file that has the field FIRST, with
# its continuation lines.
deb822_field() {
  awk -v first="$2" -v name="$3" '
    /^$/ { paragraph = 0 }
    $0 ~ "^" first ":" { paragraph = 1 }
    paragraph && $0 ~ "^" name ":" { sub("^" name ": *", ""); print; more = 1; next }
    more && /^[ \t]/ { print; next }
    { more = 0 }' "$1"
}
# The names of a Depends-like list, one a line, without substitution variables (${...}).
# shellcheck disable=SC2016 # \${ is a pattern of grep
as_list() { tr ',' '\n' | tr -d ' ' | grep -v -e '^$' -e '^\${' | sort; }
debian=$source/debian
for name in Maintainer Section Priority; do
  expect_equal "debian/control's $name" "$(deb822_field "$debian/control" Source "$name")" "$(field "$name")"
done
expect_equal "debian/control's Description" "$(deb822_field "$debian/control" Package Description)" \
  "$(field Description)"
expect_equal "debian/control's own Depends" "$(deb822_field "$debian/control" Package Depends | as_list)" \
  "$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_DEPENDS "\(.*\)")$/\1/p' "$build/CPackConfig.cmake" | as_list)"
expect_equal "debian/changelog's version" "$(dpkg-parsechangelog -l "$debian/changelog" -S Version)" "$version"
expect_equal "debian/copyright" "$(cat "$debian/copyright")" "$(cat "$source/packaging/copyright")"
expect_equal "the autopkgtest's Depends" "$(deb822_field "$debian/tests/control" Tests Depends | as_list)" \
  "$( (echo sdl-test && SDL_TEST_LIST_PACKAGES=1 "$source/scripts/ensure-packages" headless) | as_list)"

# lintian, with informational and pedantic tags too: nothing to say.
lintian -I -E --pedantic --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>"$work/lintian.err"
expect_equal "lintian tags" "$(grep -E '^[A-Z]: ' "$work/lintian.log")" ""

exit "$failed"
