#!/usr/bin/env bash
# Makes the package from the build tree and checks it: lintian finds nothing to warn
# about, the files are where Debian hosts and users look for them (and nowhere else),
# owned by root with ordinary modes, the version is the project's, and Depends was
# computed from the binaries.
#   check_package.sh SOURCE_DIR BUILD_DIR OUT_DIR
set -euo pipefail
src=$1 build=$2 out=$3
pkg=corvane-k70-ii

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
if [ "$(cache CLAP_INSTALL_DIR)" != lib/clap ] || [ "$(cache LV2_INSTALL_DIR)" != lib/lv2 ]; then
  echo "skipped: this tree installs into $(cache CLAP_INSTALL_DIR) and $(cache LV2_INSTALL_DIR)," \
    "not the system layout (make test and make deb configure it)"
  exit 77
fi
for tool in dpkg-deb dpkg-shlibdeps dpkg-gencontrol lintian; do
  command -v $tool >/dev/null || { echo "skipped: no $tool (scripts/install-deps.sh installs it)"; exit 77; }
done

fail() { echo "FAIL: $*"; status=1; }
status=0
rm -rf "$out"
deb=$(bash "$src/scripts/make-deb.sh" "$build" "$out")
version=$(cache CMAKE_PROJECT_VERSION)
[ "$(basename "$deb")" = "${pkg}_${version}_amd64.deb" ] || fail "package file $deb"

echo "--- lintian"
report=$(lintian --fail-on error,warning "$deb" 2>/dev/null) || fail "lintian failed"
echo "$report"
if grep -qE '^[EW]: ' <<<"$report"; then fail "lintian reports errors or warnings"; fi

echo "--- control"
field() { dpkg-deb -f "$deb" "$1"; }
dpkg-deb -f "$deb"
[ "$(field Package)" = "$pkg" ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version $(field Version), the project's is $version"
[ "$(field Architecture)" = amd64 ] || fail "Architecture $(field Architecture)"
# Computed, so versioned from the symbols the binaries use.
for lib in libc6 libsndfile1 libcairo2 libx11-6; do
  grep -qE "(^|, )$lib( \\(>= [^)]*\\))?(,|$)" <<<"$(field Depends)" || fail "Depends lacks $lib"
done
grep -qE 'libc6 \(>= [0-9.]+\)' <<<"$(field Depends)" || fail "Depends has no computed libc6 version"

echo "--- files"
listing=$(dpkg-deb -c "$deb")
echo "$listing"
want=(
  ./usr/lib/clap/$pkg.clap
  ./usr/lib/lv2/$pkg.lv2/$pkg.so
  ./usr/lib/lv2/$pkg.lv2/manifest.ttl
  ./usr/lib/lv2/$pkg.lv2/$pkg.ttl
  ./usr/lib/lv2/$pkg.lv2/presets.ttl
  ./usr/bin/k70-render
  ./usr/share/man/man1/k70-render.1.gz
  ./usr/share/doc/$pkg/copyright
  ./usr/share/doc/$pkg/changelog.gz
  ./usr/share/doc/$pkg/README.md.gz
)
paths=$(awk '{print $6}' <<<"$listing")
for p in "${want[@]}"; do grep -qxF "$p" <<<"$paths" || fail "missing $p"; done
# Nothing outside the folders of the editions, the tool and its documentation.
allowed='^\./(|usr/|usr/bin/.*|usr/lib/|usr/lib/(clap|lv2|vst3)/.*|usr/share/|usr/share/man/.*|usr/share/doc/|usr/share/doc/'$pkg'/.*|usr/share/lintian/overrides/.*)$'
while read -r p; do [[ $p =~ $allowed ]] || fail "unexpected $p"; done <<<"$paths"
while read -r mode owner _ _ _ path; do
  [ "$owner" = root/root ] || fail "$path owned by $owner"
  case "$mode" in
    d*) [ "$mode" = drwxr-xr-x ] || fail "$path has mode $mode" ;;
    *) case "$path" in
         ./usr/bin/*) [ "$mode" = -rwxr-xr-x ] || fail "$path has mode $mode" ;;
         *) [ "$mode" = -rw-r--r-- ] || fail "$path has mode $mode" ;;
       esac ;;
  esac
done <<<"$listing"
# The manual page is the one in docs/, compressed without name or time stamp.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp"
gzip -dc "$tmp/usr/share/man/man1/k70-render.1.gz" | cmp -s - "$src/docs/k70-render.1" || fail "manual page differs"
gzip -dc "$tmp/usr/share/doc/$pkg/README.md.gz" | cmp -s - "$src/README.md" || fail "README differs"
[ "$(od -An -tx1 -j4 -N4 "$tmp/usr/share/man/man1/k70-render.1.gz" | tr -d ' ')" = 00000000 ] ||
  fail "the manual page's gzip header carries a time stamp"
exit $status
