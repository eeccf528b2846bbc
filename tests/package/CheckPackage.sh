#!/usr/bin/env bash
# Builds the Debian package with scripts/package and checks what a user installs: every program, the extras
# module where the tool looks for it (it writes a catalogue from the unpacked package), the manual pages,
# completion, menu entry, icon, metainfo and the user unit naming the installed program, the dependencies, and
# a lintian run without errors. Usage: CheckPackage.sh [PACKAGE_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build/package}
fail() {
  echo "package check: $*" >&2
  exit 1
}

deb=$(PACKAGE_DIR="$out" "$root/scripts/package" | tail -n 1)
[ -f "$deb" ] || fail "scripts/package printed no package: '$deb'"
grep -q '^E: ' "$out/lintian.txt" && fail "lintian reports errors: $(grep '^E: ' "$out/lintian.txt")"

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
listing=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
for file in \
    usr/bin/tunorra \
    usr/bin/tunorra-library \
    usr/bin/tunorra-handset-monitor \
    "usr/lib/$multiarch/tunorra/libtunorra-library-extras.so" \
    usr/share/man/man1/tunorra.1.gz \
    usr/share/man/man1/tunorra-library.1.gz \
    usr/share/man/man1/tunorra-handset-monitor.1.gz \
    usr/share/bash-completion/completions/tunorra-library \
    usr/share/applications/tunorra.desktop \
    usr/share/icons/hicolor/scalable/apps/tunorra.svg \
    usr/share/metainfo/io.github.tunorra.Tunorra.metainfo.xml \
    usr/lib/systemd/user/tunorra.service \
    usr/share/doc/tunorra/copyright \
    usr/share/doc/tunorra/changelog.gz; do
  grep -qxF "./$file" <<<"$listing" || fail "not in the package: /$file"
done
# Nothing of the build's own: no static library, header, CMake file or test program.
stray=$(grep -E '\.(a|h|cmake)$|_tests$|/include/' <<<"$listing" || true)
[ -z "$stray" ] || fail "the package holds build files: $stray"

depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libqt6widgets6' <<<"$depends" || fail "Depends lacks the Qt libraries: $depends"
grep -q 'libmpdclient' <<<"$depends" || fail "Depends lacks libmpdclient: $depends"
[ "$(dpkg-deb -f "$deb" Recommends)" = mpd ] || fail "Recommends is not mpd: $(dpkg-deb -f "$deb" Recommends)"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
grep -qxF 'ExecStart=/usr/bin/tunorra --headless' "$unpacked/usr/lib/systemd/user/tunorra.service" ||
  fail "the user unit does not start /usr/bin/tunorra"
# The tool finds its extras module from its own folder: in the unpacked tree as it would in /usr.
mkdir -p "$unpacked/music/Nova Lights - Midnight Echo"
touch "$unpacked/music/Nova Lights - Midnight Echo/01 Ashes.mp3"
HOME="$unpacked" "$unpacked/usr/bin/tunorra-library" scan --refs "$unpacked/refs.trf" "$unpacked/music" >/dev/null
HOME="$unpacked" QT_QPA_PLATFORM=offscreen "$unpacked/usr/bin/tunorra-library" catalogue \
  --refs "$unpacked/refs.trf" --out "$unpacked/catalogue.pdf" >/dev/null
[ "$(head -c 5 "$unpacked/catalogue.pdf")" = "%PDF-" ] || fail "the packaged tool wrote no catalogue"
echo "package check: $deb holds every file, and lintian reports no error"
