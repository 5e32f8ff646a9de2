#!/usr/bin/env bash
# Checks a built package: packaging/check_package.sh orvanta-rec_<version>_amd64.deb
# Unpacks it into a temporary root (dpkg -x), validates its desktop entry and
# AppStream metadata, runs the installed orvanta-rec --version, and starts the
# installed widget on the offscreen platform with a fresh profile: it must
# answer the installed client and take its data files from the unpacked root.
set -euo pipefail
deb=$(realpath "$1")
root=$(mktemp -d /tmp/orvanta-package.XXXXXX)
widget_pid=""
cleanup() {
  [ -n "$widget_pid" ] && kill "$widget_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
fail() { echo "check_package: $*" >&2; exit 1; }

dpkg -x "$deb" "$root/install"
usr="$root/install/usr"
version=$(dpkg-deb -f "$deb" Version)
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libcurl4 libsecret-1-0 libpulse0 libqt6multimedia6 ffmpeg "pulseaudio | pipewire-pulse" "gnome-keyring | kwalletmanager | keepassxc" libqt6widgets6; do
  case "$depends" in *"$needed"*) ;; *) fail "Depends lacks $needed: $depends" ;; esac
done

desktop-file-validate "$usr/share/applications/orvanta-rec.desktop"
appstreamcli validate --no-net "$usr/share/metainfo/org.orvanta.rec.metainfo.xml"
for f in bin/orvanta-rec bin/orvanta-rec-widget share/orvanta-rec/значок.png \
         share/orvanta-rec/login/callback.html share/orvanta-rec/tolvern/логотип.png \
         share/icons/hicolor/scalable/apps/orvanta-rec.svg \
         share/icons/hicolor/48x48/apps/orvanta-rec.png \
         share/bash-completion/completions/orvanta-rec share/man/man1/orvanta-rec.1 \
         lib/orvanta-rec/orvanta-rec-player.so; do
  [ -e "$usr/$f" ] || fail "missing /usr/$f"
done
# The clip player module finds every library it needs.
if ldd "$usr/lib/orvanta-rec/orvanta-rec-player.so" | grep -q "not found"; then
  ldd "$usr/lib/orvanta-rec/orvanta-rec-player.so" >&2
  fail "the clip player module lacks libraries"
fi
# Nothing of the tests' or the stand-ins' is shipped.
extra=$(cd "$usr/bin" && ls | grep -v -x -e orvanta-rec -e orvanta-rec-widget || true)
[ -z "$extra" ] || fail "unexpected programs in /usr/bin: $extra"

client="$usr/bin/orvanta-rec"
[ "$("$client" --version)" = "orvanta-rec $version" ] || fail "orvanta-rec --version: $("$client" --version)"

# The installed widget, started as a person would, with a profile of its own.
export QT_QPA_PLATFORM=offscreen
export LOCALAPPDATA="$root/profile"
export ORVANTA_REC_LOCK_NAME="orvanta-package-lock-$$"
export ORVANTA_REC_CONTROL_NAME="orvanta-package-control-$$"
"$usr/bin/orvanta-rec-widget" 2>"$root/widget.err" &
widget_pid=$!
for _ in $(seq 1 300); do
  if "$client" status >/dev/null 2>&1; then
    break
  fi
  kill -0 "$widget_pid" 2>/dev/null || { cat "$root/widget.err" >&2; fail "the widget ended at start"; }
  sleep 0.1
done
"$client" status >/dev/null || { cat "$root/widget.err" >&2; fail "the widget does not answer"; }
journal="$LOCALAPPDATA/Мирвена/журнал.txt"
grep -qF "Файлы программы лежат в $usr/share/orvanta-rec" "$journal" ||
  { cat "$journal" >&2; fail "the widget did not take the installed data files"; }
"$client" app quit >/dev/null
wait "$widget_pid" || true
widget_pid=""
echo "check_package: $(basename "$deb") is good"
