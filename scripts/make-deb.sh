#!/usr/bin/env bash
# Builds the Debian package corvane-k70-ii_<version>_amd64.deb from a built tree.
#
#   scripts/make-deb.sh BUILD_DIR [OUT_DIR]      (OUT_DIR: ./out)
#
# BUILD_DIR must be configured for the system layout (CLAP_INSTALL_DIR=lib/clap,
# LV2_INSTALL_DIR=lib/lv2, as `make deb` does) and built (target k70_installables). The
# package holds exactly what the install components "plugin" and "tools" install at the
# prefix /usr, with the README, the copyright file and a changelog; the version is the
# one in CMakeLists.txt's project(); Depends comes from the binaries (dpkg-shlibdeps),
# Installed-Size from the files (dpkg-gencontrol). Prints the package's path.
set -euo pipefail

usage() {
  echo "usage: $0 BUILD_DIR [OUT_DIR]" >&2
  exit 2
}
[ $# -ge 1 ] && [ $# -le 2 ] || usage
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
out=${2:-$PWD/out}
pkg=corvane-k70-ii

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
[ -f "$build/CMakeCache.txt" ] || { echo "make-deb: $build is not a CMake build folder" >&2; exit 1; }
version=$(cache CMAKE_PROJECT_VERSION)
[ -n "$version" ] || { echo "make-deb: no project version in $build" >&2; exit 1; }
for v in CLAP_INSTALL_DIR=lib/clap LV2_INSTALL_DIR=lib/lv2; do
  if [ "$(cache "${v%%=*}")" != "${v#*=}" ]; then
    echo "make-deb: $build installs with ${v%%=*}=$(cache "${v%%=*}"); configure it with -D$v" >&2
    exit 1
  fi
done

# One time for everything that carries one: the last commit's, else now.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The package's tree where dpkg's tools look for it, in a source tree of its own.
stage=$work/src/debian/$pkg
doc=$stage/usr/share/doc/$pkg

# The files, as the install components put them at /usr.
for component in plugin tools; do
  DESTDIR=$stage cmake --install "$build" --component "$component" --prefix /usr >/dev/null
done
# Documentation over 4 kB is compressed, as Debian's policy asks.
mkdir -p "$doc"
gzip -9n -c "$src/README.md" >"$doc/README.md.gz"
install -D -m 644 "$src/packaging/deb/copyright" "$doc/copyright"
if [ -f "$src/packaging/deb/lintian-overrides" ]; then
  install -D -m 644 "$src/packaging/deb/lintian-overrides" "$stage/usr/share/lintian/overrides/$pkg"
fi

# The source tree's control file and a changelog entry for this version. The version has no Debian revision (the package is made here,
# from this source), so the changelog goes in as changelog.gz.
mkdir -p "$work/src/debian"
cp "$src/packaging/deb/control" "$work/src/debian/control"
maintainer=$(sed -n 's/^Maintainer: //p' "$src/packaging/deb/control")
{
  echo "$pkg ($version) unstable; urgency=medium"
  echo
  echo "  * Corvane K70-II Bass Amp $version, packaged from the project's source."
  echo
  echo " -- $maintainer  $(LC_ALL=C date -u -R -d "@$SOURCE_DATE_EPOCH")"
} >"$work/src/debian/changelog"
gzip -9n -c "$work/src/debian/changelog" >"$doc/changelog.gz"

# Binaries as Debian ships them: symbols and notes stripped, ordinary permissions.
mapfile -t elves < <(cd "$work/src" && find "debian/$pkg" -type f -exec sh -c 'head -c 4 "$1" | grep -q "ELF"' sh {} \; -print | sort)
[ ${#elves[@]} -gt 0 ] || { echo "make-deb: nothing was installed from $build" >&2; exit 1; }
for f in "${elves[@]}"; do
  strip --remove-section=.comment --remove-section=.note --strip-unneeded "$work/src/$f"
done
find "$stage" -type d -exec chmod 755 {} +
find "$stage" -type f -exec chmod 644 {} +
chmod 755 "$stage"/usr/bin/*

# Depends from the libraries the binaries use; Installed-Size from the files.
(
  cd "$work/src"
  mkdir -p "$stage/DEBIAN"
  dpkg-shlibdeps -T"debian/substvars" "${elves[@]}"
  dpkg-gencontrol -p"$pkg" -P"$stage" -T"debian/substvars"
)
(cd "$stage" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
chmod 644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

mkdir -p "$out"
deb=$(cd "$out" && pwd)/${pkg}_${version}_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "$deb"
