#!/usr/bin/env bash
# The Debian package, built with CPack from this build tree: its dependencies are the packages
# of the shared libraries the program links; it holds the program, the manual page and the
# completion scripts where man and the shells look for them; the unpacked program runs. On a
# throwaway machine (root, with CI or KIVO_TEST_DPKG_INSTALL set) the package is also installed
# with dpkg -i, its /usr/bin/kivo run, and removed again.
#   package_test.sh BUILD_DIR        (exit 77: skipped, dpkg tools missing)
set -euo pipefail
build=$(cd "$1" && pwd)
for tool in cpack dpkg-deb dpkg-shlibdeps readelf; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack did not build the package"; }
deb=$(echo "$work"/out/kivo_*.deb)
[ -f "$deb" ] || fail "no kivo_*.deb in $(ls "$work/out")"
echo "built $(basename "$deb")"

[ "$(dpkg-deb -f "$deb" Package)" = kivo ] || fail "the package is not named kivo"
# Debian's own checker: no errors (warnings and notes are printed, not failed on).
if command -v lintian >/dev/null; then
  lintian --no-tag-display-limit "$deb" >"$work/lintian.txt" 2>&1 || true
  cat "$work/lintian.txt"
  ! grep -q '^E: ' "$work/lintian.txt" || fail "lintian reports errors"
fi
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# The package that ships a file, whichever of its names (link or target, with or without the
# /usr of a merged-/usr system) dpkg recorded.
owner_of() {
  local p name
  for p in "$1" "$(realpath "$1")"; do
    for name in "$p" "${p#/usr}" "/usr$p"; do
      dpkg -S "$name" 2>/dev/null | head -1 | sed 's/[:,].*//' | grep . && return 0
    done
  done
  return 1
}
# Every library the program needs, by the package that ships the one it loads.
for lib in $(readelf -d "$build/kivo" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  path=$(ldd "$build/kivo" | awk -v lib="$lib" '$1 == lib { print $3 }')
  [ -n "$path" ] || fail "ldd does not find $lib"
  owner=$(owner_of "$path") || fail "no package ships $path (for $lib)"
  [[ ", $depends" == *", $owner "* || ", $depends," == *", $owner,"* ]] ||
    fail "Depends does not name $owner (for $lib)"
done
# libcurl, which the program loads at its first request, by the package that ships it.
path=$(ldconfig -p | awk '$1 == "libcurl.so.4" { print $NF; exit }')
[ -n "$path" ] || fail "ldconfig does not know libcurl.so.4"
owner=$(owner_of "$path") || fail "no package ships $path (for libcurl.so.4)"
[[ ", $depends" == *", $owner "* || ", $depends," == *", $owner,"* ]] ||
  fail "Depends does not name $owner (for libcurl.so.4)"
# An older libcurl lacks options kivo sets (CURLOPT_PROTOCOLS_STR is 7.85.0's).
[[ ", $depends," == *", libcurl4 (>= 7.85.0),"* ]] ||
  fail "Depends does not ask for libcurl4 (>= 7.85.0)"

root=$work/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/kivo usr/share/man/man1/kivo.1.gz usr/share/doc/kivo/copyright usr/share/doc/kivo/changelog.gz usr/share/bash-completion/completions/kivo \
         usr/share/zsh/site-functions/_kivo usr/share/fish/vendor_completions.d/kivo.fish; do
  [ -f "$root/$f" ] || fail "the package has no /$f"
done
want=$("$build/kivo" version)
[ "$("$root/usr/bin/kivo" version)" = "$want" ] || fail "the unpacked kivo does not say: $want"

if command -v man >/dev/null; then
  LANG=C.UTF-8 MANWIDTH=80 man -l "$root/usr/share/man/man1/kivo.1.gz" >"$work/man.txt" 2>"$work/man.err"
  [ ! -s "$work/man.err" ] || { cat "$work/man.err" >&2; fail "man -l complained"; }
  grep -q '^SYNOPSIS' "$work/man.txt" || fail "man -l rendered no SYNOPSIS"
fi
reg=$(bash --norc -c 'source "$0"; complete -p kivo' "$root/usr/share/bash-completion/completions/kivo")
[ "$reg" = "complete -F _kivo kivo" ] || fail "bash: $reg"
if command -v zsh >/dev/null; then
  reg=$(zsh -f -c 'fpath=("$0" $fpath); autoload -U compinit && compinit -u -d "$1" && print -r -- $_comps[kivo]' \
        "$root/usr/share/zsh/site-functions" "$work/zcompdump")
  [ "$reg" = _kivo ] || fail "zsh: compinit found '$reg' for kivo"
fi
if command -v fish >/dev/null; then
  # fish loads a command's completions from XDG_DATA_DIRS once the command is on PATH.
  got=$(PATH="$root/usr/bin:$PATH" XDG_DATA_DIRS="$root/usr/share" HOME="$work" \
        fish -c 'complete -C "kivo iss"' | cut -f1)
  [ "$got" = issues ] || fail "fish: 'kivo iss' completed to '$got'"
fi
echo "unpacked with dpkg-deb -x: program, manual page and completions in place; $want"

if [ "$(id -u)" != 0 ] || [ -z "${CI:-}${KIVO_TEST_DPKG_INSTALL:-}" ]; then
  echo "dpkg -i: not on a throwaway machine (needs root and CI or KIVO_TEST_DPKG_INSTALL set)"
  exit 0
fi
if dpkg-query -W -f='${Status}' kivo 2>/dev/null | grep -q 'install ok installed'; then
  echo "dpkg -i: kivo is installed on this machine already; left alone"
  exit 0
fi
# Another package manager may hold the lock for a while.
dpkg_retry() {
  for _ in $(seq 60); do
    if dpkg "$@" >"$work/dpkg.log" 2>&1; then return 0; fi
    grep -q 'lock' "$work/dpkg.log" || break
    sleep 2
  done
  cat "$work/dpkg.log" >&2
  return 1
}
dpkg_retry -i "$deb" || fail "dpkg -i failed"
installed=$(/usr/bin/kivo version) || true
page=$(man -w kivo 2>/dev/null) || true
dpkg_retry -r kivo || fail "dpkg -r failed"
[ "$installed" = "$want" ] || fail "the installed /usr/bin/kivo says '$installed', not '$want'"
[ "$page" = /usr/share/man/man1/kivo.1.gz ] || fail "man -w kivo found '$page'"
echo "dpkg -i: installed, /usr/bin/kivo version ran ($installed), man found $page; removed again"
