#!/usr/bin/env bash
# Installs the package made by check_package.sh with dpkg, loads each edition from the
# system folders, removes and purges it, and checks that nothing is left. Runs only where
# that leaves the machine as it was: as root, with the package not installed in any
# state and none of its files present; otherwise it is skipped.
#   install_roundtrip.sh DEB_DIR
set -euo pipefail
pkg=corvane-k70-ii
deb=$(ls "$1"/${pkg}_*_amd64.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { echo "FAIL: no package in $1"; exit 1; }

[ "$(id -u)" = 0 ] || { echo "skipped: installing needs root"; exit 77; }
# One round trip at a time on this machine (other build trees run the same test).
exec 9>/run/lock/$pkg-roundtrip.lock
flock -w 300 9 || { echo "skipped: another round trip holds the lock"; exit 77; }
if dpkg-query -W -f='${Status}' $pkg >/dev/null 2>&1; then
  echo "skipped: $pkg is known to dpkg here ($(dpkg-query -W -f='${Status}' $pkg)); left alone"
  exit 77
fi
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print substr($6, 2)}')
while read -r f; do
  if [ -e "$f" ]; then echo "skipped: $f exists already (installed by other means); left alone"; exit 77; fi
done <<<"$files"

fail() { echo "FAIL: $*"; status=1; }
status=0
tmp=$(mktemp -d)
cleanup() {
  dpkg -P $pkg >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT

dpkg -i "$deb" || { echo "FAIL: dpkg -i"; exit 1; }
[ "$(dpkg-query -W -f='${Status}' $pkg)" = "install ok installed" ] || fail "not installed"

# CLAP: k70-render finds the system's plug-in by itself and renders through it.
/usr/bin/k70-render --list >"$tmp/list" || fail "k70-render --list"
grep -q "Corvane K70-II Bass Amp" "$tmp/list" || fail "k70-render did not load /usr/lib/clap/$pkg.clap"
/usr/bin/k70-render --quiet --plugin /usr/lib/clap/$pkg.clap --set "Power amp=On" --demo "$tmp/demo.wav" ||
  fail "rendering through /usr/lib/clap/$pkg.clap"
# LV2: both plug-ins are found in the system folder and process a file.
uris=$(LV2_PATH=/usr/lib/lv2 lv2ls)
for uri in urn:ferrowick:corvane-k70-ii:stereo urn:ferrowick:corvane-k70-ii:mono; do
  grep -qxF "$uri" <<<"$uris" || fail "lv2ls does not list $uri"
done
LV2_PATH=/usr/lib/lv2 lv2apply -i "$tmp/demo.wav" -o "$tmp/lv2.wav" -c volume 7 \
  urn:ferrowick:corvane-k70-ii:mono >/dev/null 2>&1 || fail "lv2apply through /usr/lib/lv2"
[ -s "$tmp/lv2.wav" ] || fail "lv2apply wrote nothing"
# The manual page (where dpkg installs manual pages at all).
if command -v man >/dev/null && [ -e /usr/share/man/man1/k70-render.1.gz ]; then
  man -w k70-render >/dev/null 2>&1 || fail "man does not find k70-render"
fi

dpkg -r $pkg >/dev/null || fail "dpkg -r"
dpkg -P $pkg >/dev/null 2>&1 || fail "dpkg -P"
! dpkg-query -W -f='${Status}' $pkg >/dev/null 2>&1 || fail "dpkg still knows $pkg"
while read -r f; do [ ! -e "$f" ] || fail "$f left behind"; done <<<"$files"
for d in /usr/lib/lv2/$pkg.lv2 /usr/share/doc/$pkg; do [ ! -e "$d" ] || fail "$d left behind"; done
[ $status = 0 ] && echo "installed, loaded from the system folders, removed without a trace"
exit $status
