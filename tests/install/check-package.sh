#!/usr/bin/env bash
# Builds the .deb in the build folder given as $1 and checks what it holds and says:
# the three programs, the desktop entry, the icons, the metadata, dependencies worked out
# from the binaries, a description; nothing of the tests; desktop entry and metainfo valid.
set -euo pipefail
build=$(cd "$1" && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for tool in dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/ensure-deps.sh test)"; exit 77; }
done

rm -f "$build"/tovali-wenku_*.deb
cmake --build "$build" --target package >"$build/package.log" 2>&1 || { cat "$build/package.log"; exit 1; }
debs=("$build"/tovali-wenku_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: not exactly one .deb in $build"; exit 1; }
deb=${debs[0]}
echo "package: $deb"

contents=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
expected=(
  ./usr/bin/tovali-wenku ./usr/bin/tovali-ftp ./usr/bin/tovali-settings
  ./usr/share/applications/tovali-wenku.desktop
  ./usr/share/metainfo/com.tovali.wenku.metainfo.xml
  ./usr/share/icons/hicolor/scalable/apps/tovali-wenku.svg
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/tovali-wenku.png")
done
for path in "${expected[@]}"; do
  grep -qxF "$path" <<<"$contents" || fail "missing $path"
done
# Files only: the three programs and the shared data above, nothing else.
while read -r path; do
  case $path in
    */) ;;
    ./usr/bin/tovali-wenku | ./usr/bin/tovali-ftp | ./usr/bin/tovali-settings) ;;
    ./usr/share/applications/* | ./usr/share/metainfo/* | ./usr/share/icons/hicolor/*) ;;
    *) fail "unexpected file $path" ;;
  esac
done <<<"$contents"
if grep -Eq 'test|tst_|bench|fuzz|driven|\.a$|/include/' <<<"$contents"; then
  fail "test, bench or build files in the package: $(grep -E 'test|tst_|bench|fuzz|driven|\.a$|/include/' <<<"$contents" | tr '\n' ' ')"
fi

info=$(dpkg-deb -I "$deb")
field() { sed -n "s/^ $1: //p" <<<"$info"; }
[ "$(field Package)" = tovali-wenku ] || fail "Package is '$(field Package)'"
[ -n "$(field Version)" ] || fail "no Version"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
depends=$(field Depends)
for library in libqt6core6 libqt6widgets6 libqt6webenginecore6 libqt6webenginewidgets6 libqt6network6 libsqlcipher0 libssl3 libc6 \
  qt6-translations-l10n; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done
[ "$(grep -c '^  ' <<<"$(sed -n '/^ Description:/,$p' <<<"$info")")" -ge 3 ] || fail "no long description"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch"
out=$(desktop-file-validate "$scratch/usr/share/applications/tovali-wenku.desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
out=$(appstreamcli validate --no-net "$scratch/usr/share/metainfo/com.tovali.wenku.metainfo.xml" 2>&1) || fail "appstreamcli: $out"
! grep -Eq '^[EWI]:' <<<"$out" || fail "appstreamcli: $out"

echo "$info" | sed -n '/^ Package:/,/^ Description:/p'
[ "$failures" -eq 0 ] && echo "The package holds the programs, desktop entry, icons and metainfo, and nothing of the tests."
exit $((failures > 0))
