#!/usr/bin/env bash
# usage: check_package.sh CPACK BUILD_DIR VERSION
# Builds the Debian package from the build folder into a scratch folder, then
# checks its control fields, its file list, and the unpacked tree: the menu
# entry and the software-centre file against their validators, the icons'
# sizes, the manual pages' compression, and the packaged program itself.
set -euo pipefail
cpack=$1 build=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/picvert_"$version"_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { ls "$work"; fail "no picvert_${version}_<arch>.deb"; }
[ "$(basename "$deb")" = "picvert_${version}_$(dpkg --print-architecture).deb" ] || fail "name $(basename "$deb")"

# Control fields: the libraries from the binaries plus what is loaded at run time.
[ "$(dpkg-deb -f "$deb" Package)" = picvert ] || fail "Package"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version"
depends=$(dpkg-deb -f "$deb" Depends)
for d in "fonts-arphic-uming | fonts-wqy-zenhei" qt6-translations-l10n libqt6widgets6 libqt6gui6 libjpeg62-turbo libc6; do
  case ", $depends," in *", $d"[\ ,]*) ;; *) fail "Depends lacks $d: $depends" ;; esac
done
dpkg-deb -f "$deb" Description | grep 'BMP' >/dev/null || fail "Description"

# The file list: exactly these files, nothing of the build's tests or tools.
id=org.example.picvert
expected="./usr/bin/picvert
./usr/bin/picvert-batch
./usr/share/applications/$id.desktop
./usr/share/metainfo/$id.metainfo.xml
./usr/share/icons/hicolor/scalable/apps/$id.svg
./usr/share/man/man1/picvert.1.gz
./usr/share/man/man1/picvert-batch.1.gz"
for size in 16 24 32 48 64 128 256; do
  expected+=$'\n'"./usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
done
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
diff <(sort <<<"$expected") <(echo "$actual") || fail "file list differs (< expected, > packaged)"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/' | while read -r mode owner _; do
  [ "$owner" = root/root ] || fail "owner $owner"
done

tree=$work/tree
dpkg-deb -x "$deb" "$tree"
share=$tree/usr/share

desktop-file-validate "$share/applications/$id.desktop" | tee "$work/desktop.log"
[ ! -s "$work/desktop.log" ] || fail "desktop-file-validate has remarks"
grep -qx 'Exec=picvert' "$share/applications/$id.desktop" || fail "Exec"
grep -qx "Icon=$id" "$share/applications/$id.desktop" || fail "Icon"
grep -q '^Name\[zh_CN\]=' "$share/applications/$id.desktop" || fail "Name[zh_CN]"
grep -q '^Categories=Graphics;' "$share/applications/$id.desktop" || fail "Categories"

appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
meta=$share/metainfo/$id.metainfo.xml
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$meta" || fail "launchable"
grep -q "<release version=\"$version\"" "$meta" || fail "release version"
for b in picvert picvert-batch; do
  grep -q "<binary>$b</binary>" "$meta" || fail "provides $b"
  [ -x "$tree/usr/bin/$b" ] || fail "$b not executable"
done

# Each PNG is the size its folder names (width and height from the header).
for size in 16 24 32 48 64 128 256; do
  png=$share/icons/hicolor/${size}x${size}/apps/$id.png
  read -r w h < <(od -An -tu4 --endian=big -j16 -N8 "$png")
  [ "$w" = "$size" ] && [ "$h" = "$size" ] || fail "$png is ${w}x$h"
done
grep -q '<svg' "$share/icons/hicolor/scalable/apps/$id.svg" || fail "svg"

# Manual pages: gzip without a stored name (flag bit 3) or time stamp, the version filled in.
for page in picvert picvert-batch; do
  gz=$share/man/man1/$page.1.gz
  gzip -t "$gz" || fail "$gz"
  read -r flags m1 m2 m3 m4 < <(od -An -tu1 -j3 -N5 "$gz")
  [ $((flags & 8)) -eq 0 ] && [ "$m1$m2$m3$m4" = 0000 ] || fail "$gz keeps a name or time stamp"
  zcat "$gz" | grep "^\.TH ${page^^} 1 .*Picvert $version" >/dev/null || fail "$page.1 header"
  if command -v groff >/dev/null; then
    warnings=$(zcat "$gz" | groff -k -man -Tutf8 -ww -z 2>&1 || true)
    [ -z "$warnings" ] || fail "groff on $page.1: $warnings"
  fi
done
zcat "$share/man/man1/picvert-batch.1.gz" | grep 'EXIT STATUS' >/dev/null || fail "exit statuses in the manual"

# The packaged, stripped program runs.
[ "$("$tree/usr/bin/picvert-batch" --version)" = "picvert-batch $version" ] || fail "packaged picvert-batch --version"
echo "$(basename "$deb"): control fields, $(echo "$actual" | wc -l) files, validators and manuals fine"
