#!/usr/bin/env bash
# The Debian packages on this machine, as root: build both, lintian, install
# the program's package with apt, check what it installed, purge it and check
# that nothing of it is left. The machine is left as it was, also when a step
# fails. Without root or the tools it is skipped loudly (exit 77), and fails
# instead when CI=true.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

skip() {
  if [ "${CI:-}" = "true" ]; then
    echo "package test: FAILED: $1 (CI=true: a missing prerequisite fails the test)" >&2
    exit 1
  fi
  echo "package test: SKIPPED: $1" >&2
  exit 77
}
fail() { echo "package test: FAILED: $1" >&2; exit 1; }
step() { echo "package test: $1"; }

[ "$(id -u)" -eq 0 ] || skip "needs root (it installs and purges the package with apt)"
for tool in dpkg-buildpackage dh lintian apt-get strings systemd-analyze desktop-file-validate appstreamcli rsvg-convert; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install-deps installs it)"
done
for p in quorvandel onec-sim; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'installed'; then
    skip "the package $p is installed on this machine already; the test would remove it"
  fi
done

work=$(mktemp -d)
installed=""
cleanup() {
  if [ -n "$installed" ]; then
    apt-get purge -y -qq -o DPkg::Lock::Timeout=600 quorvandel >/dev/null 2>&1 || echo "package test: could not purge quorvandel" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

version=$("$root/scripts/package" --version)
step "building $version and running lintian"
QUORVANDEL_PACKAGE_DIR="$work/debs" "$root/scripts/package"
deb=$(ls "$work"/debs/quorvandel_"$version"_*.deb)
ls "$work"/debs/onec-sim_"$version"_*.deb >/dev/null

step "installing $(basename "$deb") with apt"
installed=1
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends "$deb" >"$work/apt.log" 2>&1 \
  || { cat "$work/apt.log" >&2; fail "apt-get install"; }
dpkg -L quorvandel | sort >"$work/files"

said=$(quorvandel --version)
[ "$said" = "Кворвандел $version" ] || fail "quorvandel --version said '$said'"

step "help pages"
help=/usr/share/quorvandel/help
for page in index.html interface.html interface2.html arc.html gd.html; do
  [ -s "$help/$page" ] || fail "$help/$page is not installed"
done
# The installed program looks there after its program folder's Help/ (its
# texts are UTF-16 in the binary).
strings -el /usr/bin/quorvandel | grep -qxF "$help" || fail "the installed program does not look for help in $help"

step "the systemd unit, installed but neither enabled nor started"
unit=$(grep -E '/lib/systemd/system/quorvandel\.service$' "$work/files") || fail "no unit installed"
systemd-analyze verify --man=no "$unit" >"$work/verify.log" 2>&1 || { cat "$work/verify.log" >&2; fail "systemd-analyze verify"; }
[ ! -s "$work/verify.log" ] || { cat "$work/verify.log" >&2; fail "systemd-analyze verify has something to say"; }
if ls /etc/systemd/system/*.wants/quorvandel.service >/dev/null 2>&1; then fail "the unit was enabled"; fi

step "desktop entry, icons, AppStream metainfo, manual"
desktop-file-validate /usr/share/applications/quorvandel.desktop
appstreamcli validate --no-net /usr/share/metainfo/ru.quorvandel.Quorvandel.metainfo.xml
[ -s /usr/share/icons/hicolor/scalable/apps/quorvandel.svg ] || fail "no SVG icon"
for size in 16 22 24 32 48 64 128 256; do
  [ -s "/usr/share/icons/hicolor/${size}x${size}/apps/quorvandel.png" ] || fail "no ${size}x${size} icon"
done
[ -s /usr/share/man/man1/quorvandel.1.gz ] || fail "no manual page"

step "a run of the installed program writes into the user's folder, nothing into /usr"
touch "$work/marker"
mkdir -p "$work/home" "$work/run" && chmod 700 "$work/run"
# Units and systemctl of the sandbox: the machine's services are not this test's.
env -u QUORVANDEL_HOME HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_SESSION_ID=package \
  XDG_CONFIG_HOME="$work/home/.config" DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM=offscreen \
  QUORVANDEL_SYSTEMD_DIR="$work/systemd" QUORVANDEL_SYSTEMCTL=/bin/false \
  timeout 60 quorvandel /ALL_READ /CLOSE >"$work/run.log" 2>&1 || { cat "$work/run.log" >&2; fail "the installed program's run"; }
[ -s "$work/home/.local/share/Quorvandel/Quorvandel.ini" ] || fail "no settings in ~/.local/share/Quorvandel"
written=$(find /usr/bin /usr/share/quorvandel -newer "$work/marker" 2>/dev/null || true)
[ -z "$written" ] || fail "the run wrote into /usr: $written"

step "purge"
apt-get purge -y -qq -o DPkg::Lock::Timeout=600 quorvandel >"$work/apt.log" 2>&1 \
  || { cat "$work/apt.log" >&2; fail "apt-get purge"; }
installed=""
if dpkg-query -W -f='${Status}' quorvandel 2>/dev/null | grep -q 'installed\|config-files'; then
  fail "dpkg still knows quorvandel"
fi
while read -r f; do
  [ -d "$f" ] && continue  # shared folders such as /usr/share/man stay
  [ ! -e "$f" ] || fail "$f is left after the purge"
done <"$work/files"
left=$(find /usr /etc /var/lib /lib/systemd -xdev -iname '*quorvandel*' 2>/dev/null || true)
[ -z "$left" ] || fail "left after the purge: $left"
step "passed"
