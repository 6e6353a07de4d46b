#!/usr/bin/env bash
# Usage: scripts/check-packages.sh BUILD_DIR
# Makes the Debian packages of a built tree (BUILD_DIR/packages) and checks what a packager
# ships: each package holds its program and its manual page and nothing else, names the
# libraries its program loads and the programs it runs, unpacks into a scratch root where
# patchtool runs, and its manual page formats without a warning; Debian's checker (lintian)
# finds neither an error nor a warning in either package.
# Prints one line per check; exits 1 when a check fails, 2 when it cannot run.
set -uo pipefail

if [ $# -ne 1 ] || [ ! -f "$1/CPackConfig.cmake" ]; then
  echo "usage: $0 BUILD_DIR (a configured and built tree)" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
for tool in cpack dpkg-deb dpkg-shlibdeps dpkg file man lexgrog readelf gzip lintian; do
  command -v "$tool" >/dev/null || { echo "check-packages: '$tool' is missing" >&2; exit 2; }
done

passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then
    echo "ok: $what"; passed=$((passed + 1))
  else
    echo "FAIL: $what"; failed=$((failed + 1))
  fi
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

out=$build/packages
rm -rf "$out"
if ! (cd "$build" && cpack -G DEB -B "$out") >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  echo "FAIL: cpack -G DEB in $build"
  exit 1
fi
echo "ok: cpack -G DEB made $(cd "$out" && echo *.deb)"
passed=$((passed + 1))
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")

# The one .deb of a package.
deb_of() {
  local found=("$out/$1"_*.deb)
  [ ${#found[@]} -eq 1 ] && [ -f "${found[0]}" ] && echo "${found[0]}"
}

# Files (not folders) that the package holds, sorted, with mode and owner.
files_of() {
  dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\.\//, "/", $6); print $6, $1, $2 }' | sort
}

# The package names of a Depends field, one a line, without versions.
depends_names() {
  tr ',|' '\n\n' <<<"$1" | sed 's/^ *//; s/[ (].*//' | grep -v '^$'
}

# Depends ($1) names a package that matches each pattern of the comma list $2.
depends_on() {
  local names want name found ok=0
  names=$(depends_names "$1")
  IFS=, read -ra wants <<<"$2"
  for want in "${wants[@]}"; do
    found=
    while read -r name; do
      # shellcheck disable=SC2053 # want is a pattern
      [[ $name == $want ]] && found=1
    done <<<"$names"
    [ -n "$found" ] || { echo "  Depends names no $want: $1"; ok=1; }
  done
  return $ok
}

# Each library that the program loads comes from a package that Depends ($2) names.
loads_only_declared() {
  local names lib pkg ok=0
  names=$(depends_names "$2")
  for lib in $(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    pkg=$(dpkg -S "*/$lib" 2>/dev/null | head -n 1 | cut -d: -f1)
    if [ -z "$pkg" ]; then
      echo "  $lib: no installed package holds it"; ok=1
    elif ! grep -qxF "$pkg" <<<"$names"; then
      echo "  $lib: from $pkg, which Depends does not name"; ok=1
    fi
  done
  return $ok
}

# The page formats at 80 columns with nothing on standard error.
man_formats() {
  MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$1" >/dev/null 2>"$scratch/man.err" &&
    ! [ -s "$scratch/man.err" ] || { sed 's/^/  /' "$scratch/man.err"; return 1; }
}

# lexgrog finds the page's NAME section, as mandb and apropos need it.
has_name() { lexgrog "$1" >/dev/null; }

root=$scratch/root
mkdir -p "$root"
# package, section, programs, manual pages (comma lists), patterns of the packages Depends must name
while read -r pkg section program_list page_list needs <&3; do
  IFS=, read -ra programs <<<"$program_list"
  IFS=, read -ra pages <<<"$page_list"
  deb=$(deb_of "$pkg") || { echo "FAIL: one package $pkg in $out"; failed=$((failed + 1)); continue; }
  check "$pkg: Package and Version are $pkg $version" \
    test "$(dpkg-deb -f "$deb" Package Version | tr '\n' ' ')" = "Package: $pkg Version: $version "
  check "$pkg: Section is $section" test "$(dpkg-deb -f "$deb" Section)" = "$section"
  # the programs, the pages, and Debian's changelog and copyright file
  expected=$({ printf '%s -rwxr-xr-x root/root\n' "${programs[@]}"
    printf '%s -rw-r--r-- root/root\n' "${pages[@]}" /usr/share/doc/"$pkg"/{changelog.gz,copyright}; } | sort)
  actual=$(files_of "$deb")
  check "$pkg: holds exactly ${programs[*]}, ${pages[*]}, its changelog and copyright" test "$actual" = "$expected"
  [ "$actual" = "$expected" ] || echo "$actual" | sed 's/^/  holds: /'
  depends=$(dpkg-deb -f "$deb" Depends)
  check "$pkg: Depends names ${needs//,/, }" depends_on "$depends" "$needs"
  check "$pkg: dpkg -x unpacks it" dpkg -x "$deb" "$root"
  for program in "${programs[@]}"; do
    check "$pkg: every library $program loads is in Depends" loads_only_declared "$root$program" "$depends"
  done
  for page in "${pages[@]}"; do
    check "$pkg: $page is a compressed manual page" gzip -t "$root$page"
    check "$pkg: man -l formats $page without a warning" man_formats "$root$page"
    check "$pkg: lexgrog reads the NAME section of $page" has_name "$root$page"
  done
  check "$pkg: the changelog's latest entry is version $version" \
    test "$(zcat "$root/usr/share/doc/$pkg/changelog.gz" | sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p')" = "$version"
done 3<<EOF
updater admin /usr/sbin/updater,/usr/sbin/updater-status /usr/share/man/man8/updater.8.gz,/usr/share/man/man8/updater-status.8.gz libjson-c*,libicu*,libc6,libstdc++6,xz-utils,e2fsprogs
patchtool devel /usr/bin/patchtool /usr/share/man/man1/patchtool.1.gz libc6,libstdc++6,xz-utils
EOF

lintian_clean() {
  lintian --fail-on error,warning "$out"/*.deb >"$scratch/lintian.log" 2>&1 ||
    { grep -v 'running with root privileges' "$scratch/lintian.log" | sed 's/^/  /'; return 1; }
}
check "lintian finds no error and no warning in $(cd "$out" && echo *.deb)" lintian_clean

check "patchtool --version in the scratch root prints 'patchtool $version'" \
  test "$("$root/usr/bin/patchtool" --version 2>&1)" = "patchtool $version"

echo "packages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
