#!/usr/bin/env bash
# Proves the README's set-up on the smallest Debian 12: a debootstrap minbase
# bookworm with only git and ca-certificates added gets a fresh clone of the
# current commit (HEAD; uncommitted changes are not seen), and tools/test.sh
# runs there as root. Then each Debian package that build makes is installed
# alone on a fresh copy of the base, used and purged: hfm (which must pull
# no Qt) compresses, checks and restores a file; zep answers --version;
# libzep-dev, with a C compiler, builds its example with pkg-config, which
# round-trips a file and restores one that hfm wrote. Prints the test
# summary and each package's result; fails when anything fails.
# Needs root and Debian's archive, reached as this machine's apt reaches it.
# The base system and the downloaded packages stay in $cache between runs;
# every run starts from a fresh copy of the base. --rebuild remakes the base.
# Usage: tools/fresh-debian-check.sh [--rebuild]
set -euo pipefail
cd "$(dirname "$0")/.."
cache=${ZEP_FRESH_DEBIAN_CACHE:-/var/cache/zep-fresh-debian}
base=$cache/bookworm-minbase.tar
root=$cache/root
log=$cache/test.log

say() { echo "fresh-debian-check: $*"; }
if [ "$(id -u)" -ne 0 ]; then
  say "needs root (debootstrap, chroot, mounts)" >&2
  exit 1
fi
[ "${1:-}" = --rebuild ] && rm -f "$base"
# A month-old base is remade, as a new install would be of the current point release.
[ -n "$(find "$base" -mtime +30 2>/dev/null)" ] && rm -f "$base"
start=$SECONDS

# The bookworm entries of this machine's apt sources (one-line and deb822
# files), as one-line "deb URI SUITE COMPONENTS..." entries.
debian_sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '$1 == "deb" { sub(/ \[[^]]*\]/, ""); if ($3 ~ /^bookworm/) print }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'function flush(  i, j, u, s) {
           if (types ~ /(^| )deb( |$)/ && enabled != "no") {
             nu = split(uris, u, " "); ns = split(suites, s, " ")
             for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++)
               if (s[j] ~ /^bookworm/) print "deb", u[i], s[j], comps
           }
           types = uris = suites = comps = enabled = ""
         }
         /^[ \t]*#/ { next }
         /^[ \t]*$/ { flush(); next }
         { key = tolower($1); sub(/^[^:]*:[ \t]*/, "") }
         key == "types:" { types = $0 } key == "uris:" { uris = $0 }
         key == "suites:" { suites = $0 } key == "components:" { comps = $0 }
         key == "enabled:" { enabled = tolower($0) }
         END { flush() }' "$f"
  done
}

sources=$(debian_sources)
mirror=$(awk '$3 == "bookworm" { print $2; exit }' <<<"$sources")
if [ -z "$mirror" ]; then
  mirror=http://deb.debian.org/debian
  sources="deb $mirror bookworm main"
fi

# Unmounts whatever is mounted under the root, a killed run's mounts included,
# then deletes it; never through a mount that stayed (the host's /dev).
cleanup() {
  local target
  awk -v r="$root/" 'index($2, r) == 1 { print $2 }' /proc/self/mounts | sort -r |
    while read -r target; do
      umount "$target" 2>/dev/null || umount -l "$target" || true
    done
  if [ -d "$root" ] && ! grep -q " $root/" /proc/self/mounts; then
    rm -rf --one-file-system "$root"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
cleanup

mkdir -p "$cache/archives"
if [ ! -f "$base" ]; then
  command -v debootstrap >/dev/null ||
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends debootstrap
  say "debootstrap --variant=minbase bookworm from $mirror"
  rm -rf "$cache/new"
  debootstrap --variant=minbase bookworm "$cache/new" "$mirror" >"$cache/debootstrap.log" 2>&1 || {
    tail -n 20 "$cache/debootstrap.log"
    exit 1
  }
  printf '%s\n' "$sources" >"$cache/new/etc/apt/sources.list"
  cp /etc/resolv.conf "$cache/new/etc/resolv.conf"
  chroot "$cache/new" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    DEBIAN_FRONTEND=noninteractive sh -c 'apt-get update -qq &&
      apt-get install -y -qq --no-install-recommends git ca-certificates &&
      apt-get clean' >>"$cache/debootstrap.log" 2>&1 || {
    tail -n 20 "$cache/debootstrap.log"
    exit 1
  }
  tar -C "$cache/new" --numeric-owner -cf "$base.part" . && mv "$base.part" "$base"
  rm -rf --one-file-system "$cache/new"
  say "base system made in $((SECONDS - start)) s"
fi

# A fresh copy of the base at $root, with /proc, /sys and /dev, and the
# kept downloads.
fresh_root() {
  mkdir "$root"
  tar -C "$root" --numeric-owner -xpf "$base"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --rbind /dev "$root/dev"
  mount --make-rslave "$root/dev"
  # Downloaded packages are kept for the next run; apt still installs them all.
  mount --bind "$cache/archives" "$root/var/cache/apt/archives"
}
in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb DEBIAN_FRONTEND=noninteractive \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin sh -c "$1"
}

fresh_root
git bundle create -q "$root/tmp/zep.bundle" HEAD
commit=$(git rev-parse HEAD)
git diff --quiet HEAD || say "uncommitted changes are left out"
packages() { chroot "$root" dpkg-query -W | wc -l; }
before=$(packages)

say "testing $commit in a fresh minbase bookworm"
set +e
# The packages, and a file that hfm wrote, are kept for the checks below.
in_root "cd /root && git -c advice.detachedHead=false clone -q /tmp/zep.bundle zep && cd zep &&
    git checkout -q --detach $commit && tools/test.sh &&
    (cd build && cpack -G DEB -B /root/debs >/dev/null) &&
    build/cli/hfm -q -o /root/debs/gpl.hfm /usr/share/common-licenses/GPL-3" >"$log" 2>&1
status=$?
set -e

say "the set-up installed $(($(packages) - before)) packages"
# Drops the kept packages that the archive no longer has.
chroot "$root" apt-get -qq autoclean >/dev/null 2>&1 || true
grep -E -A 100 'tests passed|tests failed' "$log" | grep -v '^$' || true
if [ "$status" -ne 0 ]; then
  say "FAILED (exit $status) after $((SECONDS - start)) s; last lines of $log:"
  tail -n 60 "$log"
  exit 1
fi
debs=$cache/debs
rm -rf "$debs"
cp -r "$root/root/debs" "$debs"
cleanup

# What each package must do once installed alone, as root in the chroot
# (sh -e, in /debs). Every check ends with the purge, after which nothing of
# ZEP may remain.
check_hfm='
apt-get install -y -qq ./hfm_*.deb >/dev/null
pulled
if dpkg-query -W -f="\${Package}\n" | grep -E "^(libqt6|qt6-|libgl1|libx11-)"; then
  echo "hfm pulled in the packages above"; exit 1
fi
cp /usr/share/common-licenses/GPL-3 plain
hfm -q plain
hfm -t plain.hfm
rm plain
hfm -q -d plain.hfm
cmp plain /usr/share/common-licenses/GPL-3
hfm -q -d -o from-build gpl.hfm
cmp from-build /usr/share/common-licenses/GPL-3
apt-get purge -y -qq hfm >/dev/null'
check_zep='
apt-get install -y -qq ./zep_*.deb >/dev/null
pulled
QT_QPA_PLATFORM=offscreen zep --version
apt-get purge -y -qq zep >/dev/null'
check_libzep_dev='
apt-get install -y -qq --no-install-recommends gcc libc6-dev pkg-config >/dev/null
before=$(count)
apt-get install -y -qq ./libzep1_*.deb ./libzep-dev_*.deb >/dev/null
pulled
gcc -std=c99 -Wall -Wextra -Werror /usr/share/doc/libzep-dev/examples/round_trip.c \
  $(pkg-config --cflags --libs zep) -o round_trip
cp /usr/share/common-licenses/GPL-3 plain
./round_trip plain
./round_trip -d gpl.hfm from-hfm
cmp from-hfm /usr/share/common-licenses/GPL-3
apt-get purge -y -qq libzep-dev libzep1 >/dev/null'
purged='
left=$(dpkg-query -W -f="\${Package} \${Status}\n" hfm zep libzep1 libzep-dev 2>/dev/null |
  grep -v not-installed || true)
left=$left$(find /usr /etc \( -name "zep" -o -name "zep.*" -o -name "*.zep.*" -o -name "libzep*" \
  -o -name "*-zep-*" -o -name "hfm" -o -name "hfm.*" \) -print)
[ -z "$left" ] || { echo "left after the purge: $left"; exit 1; }'
failed=0
for package in hfm zep libzep-dev; do
  check=check_${package//-/_}
  fresh_root
  mkdir "$root/debs"
  cp "$debs"/*.deb "$debs/gpl.hfm" "$root/debs/"
  # `pulled` tells how many packages came with the install.
  printf '%s\n' 'set -ex' 'cd /debs' 'apt-get update -qq' 'count() { dpkg-query -W | wc -l; }' \
    'before=$(count)' 'pulled() { echo "pulled $(($(count) - before)) packages"; }' \
    "${!check}" "$purged" >"$root/debs/check.sh"
  set +e
  in_root "sh /debs/check.sh" >"$cache/$package.log" 2>&1
  status=$?
  set -e
  if [ "$status" -eq 0 ]; then
    say "$package: installed alone ($(grep -m1 -o 'pulled [0-9]* packages' "$cache/$package.log")), worked and purged"
  else
    say "$package: FAILED (exit $status); $cache/$package.log:"
    tail -n 30 "$cache/$package.log"
    failed=1
  fi
  cleanup
done
[ "$failed" -eq 0 ] || exit 1
say "passed in $((SECONDS - start)) s"
