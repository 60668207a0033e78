#!/usr/bin/env bash
# The Debian packages on this machine, as root: build both, lintian, install
# the program's package with apt, check what it installed and what the
# installed program does, purge it and check that nothing of it is left. The
# machine is left as it was, also when a step fails or the test is stopped.
# Without root or the tools it is skipped loudly (exit 77), and fails instead
# when CI=true.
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
for tool in flock dpkg-buildpackage dh lintian apt-get python3 strings systemd-analyze desktop-file-validate appstreamcli rsvg-convert man; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install-deps installs it)"
done
# One package test on the machine at a time: a second waits for the first.
exec 9>/run/lock/quorvandel-package-test.lock
flock -w 3600 9 || fail "another package test holds /run/lock/quorvandel-package-test.lock"
for p in quorvandel onec-sim; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'installed\|config-files'; then
    skip "the package $p is on this machine already; the test would remove it"
  fi
done
# The service's state folder is the administrator's; the test makes its own.
[ ! -e /var/lib/quorvandel ] || skip "/var/lib/quorvandel exists on this machine; the test would remove it"

# What of the program's name lies on the machine before: a unit written by
# "/INSTALL" in /etc/systemd/system, say. Only what the package adds must go.
leftovers() {
  find /usr /etc /var/lib /lib/systemd -xdev -iname '*quorvandel*' 2>/dev/null | sort
}

work=$(mktemp -d)
chmod 755 "$work"  # apt reads the package as its own user
export DEBIAN_FRONTEND=noninteractive
apt_get() { apt-get -y -qq -o DPkg::Lock::Timeout=600 "$@"; }
installed=""
pulled=""
state_made=""
cleanup() {
  if [ -n "$installed" ]; then
    apt_get purge quorvandel >/dev/null 2>&1 || echo "package test: could not purge quorvandel" >&2
  fi
  # The libraries apt installed for the package only, and nothing else.
  if [ -n "$pulled" ]; then
    # shellcheck disable=SC2086
    apt_get purge $pulled >/dev/null 2>&1 || echo "package test: could not purge $pulled" >&2
  fi
  [ -z "$state_made" ] || rm -rf /var/lib/quorvandel
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
leftovers >"$work/before"

version=$("$root/scripts/package" --version)
step "building $version and running lintian"
QUORVANDEL_PACKAGE_DIR="$work/debs" "$root/scripts/package"
deb=$(ls "$work"/debs/quorvandel_"$version"_*.deb)
ls "$work"/debs/onec-sim_"$version"_*.deb >/dev/null

step "installing $(basename "$deb") with apt"
# The packages apt adds besides ours: they go again with it.
pulled=$(apt-get install -s --no-install-recommends "$deb" 2>/dev/null | awk '/^Inst / && $2 != "quorvandel" {print $2}' | tr '\n' ' ')
[ -z "$pulled" ] || step "apt also installs (and the test removes again): $pulled"
installed=1
apt_get install --no-install-recommends "$deb" >"$work/apt.log" 2>&1 \
  || { cat "$work/apt.log" >&2; fail "apt-get install"; }
dpkg -L quorvandel | sort >"$work/files"

said=$(quorvandel --version)
[ "$(head -n1 <<<"$said")" = "Кворвандел $version" ] || fail "quorvandel --version said '$said'"
grep -qF "GPL-3.0-or-later" <<<"$said" || fail "quorvandel --version names no licence: $said"
grep -qF "GPL-3.0+" /usr/share/doc/quorvandel/copyright || fail "the copyright file names no GPL"

step "help pages, as the installed program finds them"
help=/usr/share/quorvandel/help
for page in index.html interface.html interface2.html arc.html gd.html service.html; do
  [ -s "$help/$page" ] || fail "$help/$page is not installed"
done
mkdir -p "$work/user"
folders=$(env -u QUORVANDEL_HOME HOME="$work/user" quorvandel --folders)
expected="Папка программы: $work/user/.local/share/Quorvandel
Папка справки: $help"
[ "$folders" = "$expected" ] || fail "quorvandel --folders said: $folders"
[ ! -e "$work/user/.local" ] || fail "quorvandel --folders created $work/user/.local"
mkdir -p "$work/own/Help"
folders=$(QUORVANDEL_HOME="$work/own" quorvandel --folders)
grep -qxF "Папка справки: $work/own/Help" <<<"$folders" || fail "the program folder's Help/ is not used first: $folders"
# The build copy of scripts/package: a packaged program must not look there.
if strings -a /usr/bin/quorvandel | grep -qF "/quorvandel-$version/"; then
  fail "the installed program carries a path of the package build: $(strings -a /usr/bin/quorvandel | grep -F "/quorvandel-$version/" | head -3)"
fi

step "the systemd unit, installed but neither enabled nor started"
unit=$(grep -E '/lib/systemd/system/quorvandel\.service$' "$work/files") || fail "no unit installed"
systemd-analyze verify --man=yes "$unit" >"$work/verify.log" 2>&1 || { cat "$work/verify.log" >&2; fail "systemd-analyze verify"; }
[ ! -s "$work/verify.log" ] || { cat "$work/verify.log" >&2; fail "systemd-analyze verify has something to say"; }
grep -qx 'ExecStart="/usr/bin/quorvandel" --service' "$unit" || fail "the unit does not run /usr/bin/quorvandel --service"
getent passwd quorvandel >/dev/null || fail "the package made no system user quorvandel"
getent group quorvandel >/dev/null || fail "the package made no group quorvandel"
# The hardening, measured as systemd measures it.
exposure=$(systemd-analyze security --offline=true "$unit" 2>&1 | sed -n 's/.*Overall exposure level for quorvandel.service: \([0-9.]*\).*/\1/p')
step "systemd-analyze security: exposure $exposure"
awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 4.0) }' || fail "the unit's exposure is $exposure, above 4.0"
if ls /etc/systemd/system/*.wants/quorvandel.service >/dev/null 2>&1; then fail "the unit was enabled"; fi

step "desktop entry, icons, AppStream metainfo, manual"
desktop-file-validate /usr/share/applications/quorvandel.desktop
appstreamcli validate --no-net /usr/share/metainfo/ru.quorvandel.Quorvandel.metainfo.xml
[ -s /usr/share/icons/hicolor/scalable/apps/quorvandel.svg ] || fail "no SVG icon"
for size in 16 22 24 32 48 64 128 256; do
  png="/usr/share/icons/hicolor/${size}x${size}/apps/quorvandel.png"
  python3 - "$png" "$size" <<'EOF' || fail "$png is not a ${size}x${size} PNG"
import struct, sys
head = open(sys.argv[1], "rb").read(24)
size = int(sys.argv[2])
sys.exit(not (head[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", head[16:24]) == (size, size)))
EOF
done
found=$(man -w quorvandel) && [ "$found" = /usr/share/man/man1/quorvandel.1.gz ] || fail "man quorvandel finds '$found'"
# The manual page as man shows it, with no complaint of its formatter.
MANWIDTH=80 man --warnings -l /usr/share/man/man1/quorvandel.1.gz >"$work/man.txt" 2>"$work/man.log" \
  || { cat "$work/man.log" >&2; fail "man quorvandel"; }
[ ! -s "$work/man.log" ] || { cat "$work/man.log" >&2; fail "the manual page has formatting faults"; }
for word in /READ_WRITE /INSTALL --folders QUORVANDEL_HOME quorvandel.service /usr/share/quorvandel/help; do
  grep -qF -- "$word" "$work/man.txt" || fail "the manual page does not mention $word"
done

step "a run of the installed program writes into the user's folder, nothing into /usr"
touch "$work/marker"
mkdir -p "$work/home" "$work/run" && chmod 700 "$work/run"
# Units and systemctl of the sandbox: the machine's services are not this test's.
env -u QUORVANDEL_HOME HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_SESSION_ID=package \
  XDG_CONFIG_HOME="$work/home/.config" DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM=offscreen \
  QUORVANDEL_SYSTEMD_DIR="$work/systemd" QUORVANDEL_SYSTEMCTL=/bin/false \
  timeout 60 quorvandel /ALL_READ /CLOSE >"$work/run.log" 2>&1 || { cat "$work/run.log" >&2; fail "the installed program's run"; }
userdata="$work/home/.local/share/Quorvandel"
[ -s "$userdata/Quorvandel.ini" ] && [ -s "$userdata/bases.db" ] || fail "no settings in ~/.local/share/Quorvandel"
# Python's byte-code caches are other tests' servers at work.
written=$(find /usr -xdev -newer "$work/marker" -not -path '*/__pycache__*' 2>/dev/null || true)
[ -z "$written" ] || fail "the run wrote into /usr: $written"

step "purge: the package goes, the service's settings and the users' folders stay"
mkdir -m 700 /var/lib/quorvandel && state_made=1
echo "service settings" >/var/lib/quorvandel/Quorvandel.ini
apt_get purge quorvandel >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get purge"; }
installed=""
if dpkg-query -W -f='${Status}' quorvandel 2>/dev/null | grep -q 'installed\|config-files'; then
  fail "dpkg still knows quorvandel"
fi
grep -qF "/var/lib/quorvandel (the service's settings and history) is kept" "$work/apt.log" \
  || { cat "$work/apt.log" >&2; fail "the purge does not say that it keeps /var/lib/quorvandel"; }
[ -s /var/lib/quorvandel/Quorvandel.ini ] || fail "the purge removed the service's settings"
[ -s "$userdata/bases.db" ] || fail "the purge touched the user's folder"
rm -rf /var/lib/quorvandel && state_made=""
while read -r f; do
  [ -d "$f" ] && continue  # shared folders such as /usr/share/man stay
  [ ! -e "$f" ] || fail "$f is left after the purge"
done <"$work/files"
leftovers >"$work/after"
left=$(comm -13 "$work/before" "$work/after")
[ -z "$left" ] || fail "left after the purge: $left"

step "purge of an unused service folder removes it"
apt_get install --no-install-recommends "$deb" >"$work/apt.log" 2>&1 && installed=1 \
  || { cat "$work/apt.log" >&2; fail "apt-get install again"; }
mkdir -m 700 /var/lib/quorvandel && state_made=1
apt_get purge quorvandel >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get purge"; }
installed=""
[ ! -e /var/lib/quorvandel ] || fail "the purge left the empty /var/lib/quorvandel"
state_made=""
step "passed"
