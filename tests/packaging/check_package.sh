#!/usr/bin/env bash
# usage: check_package.sh CPACK BUILD_DIR VERSION
# Builds the Debian package from the build folder into a scratch folder, then
# checks its control fields, its file list, and the unpacked tree: the menu
# entry and the software-centre file against their validators, the icons'
# sizes, the manual pages' compression, the licence and the history, the
# programs' hardening, and the packaged program itself. Where lintian is
# installed, it must find no error and no warning.
set -euo pipefail
cpack=$1 build=$2 version=$3
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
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
# "打开选定目录" and the link need a program that opens folders and addresses.
[ "$(dpkg-deb -f "$deb" Recommends)" = xdg-utils ] || fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"

# The file list: exactly these files, nothing of the build's tests or tools.
id=org.example.picvert
expected="./usr/bin/picvert
./usr/bin/picvert-batch
./usr/share/applications/$id.desktop
./usr/share/metainfo/$id.metainfo.xml
./usr/share/icons/hicolor/scalable/apps/$id.svg
./usr/share/man/man1/picvert.1.gz
./usr/share/man/man1/picvert-batch.1.gz
./usr/share/doc/picvert/copyright
./usr/share/doc/picvert/changelog.gz"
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
# Docks match the window to its entry by its class, which is the program's name.
grep -qx 'StartupWMClass=picvert' "$share/applications/$id.desktop" || fail "StartupWMClass"

appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
meta=$share/metainfo/$id.metainfo.xml
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$meta" || fail "launchable"
grep -q "<release version=\"$version\"" "$meta" || fail "release version"
grep -q "<project_license>MIT</project_license>" "$meta" || fail "project_license"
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
# The window converts on every core, not one file after another.
man_text=$(zcat "$share/man/man1/picvert.1.gz" | tr '\n' ' ')
case "$man_text" in *"one after another"*) fail "picvert(1) says the files convert one after another" ;; esac
case "$man_text" in *"one per processor core"*) ;; *) fail "picvert(1) does not say the files convert on every core" ;; esac

# The licence: the machine-readable copyright file holds the MIT licence
# (Debian's name for it is Expat) word for word as the project's LICENSE.
doc=$share/doc/picvert
head -1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' || fail "copyright format"
grep -qx 'Copyright: [0-9]* The Picvert developers' "$doc/copyright" || fail "copyright holder"
grep -qx 'License: Expat' "$doc/copyright" || fail "copyright licence"
licence_body() { sed -n '/^Permission is hereby granted/,$p' | sed '/^$/d'; }
diff <(licence_body <"$source_dir/LICENSE") \
     <(sed -n '/^License: Expat$/,$p' "$doc/copyright" | sed -n '2,$p' | sed 's/^ //; s/^\.$//' | licence_body) \
  || fail "the copyright file's licence differs from LICENSE"
grep -qx 'Copyright (c) [0-9]* The Picvert developers' "$source_dir/LICENSE" || fail "LICENSE holder"
# The history: gzip without a stored name or time stamp, its entry this version.
changelog=$doc/changelog.gz
read -r flags m1 m2 m3 m4 < <(od -An -tu1 -j3 -N5 "$changelog")
[ $((flags & 8)) -eq 0 ] && [ "$m1$m2$m3$m4" = 0000 ] || fail "$changelog keeps a name or time stamp"
zcat "$changelog" | head -1 | grep -q "^picvert ($version) " || fail "changelog entry: $(zcat "$changelog" | head -1)"

# The programs are built hardened as Debian's own: position independent, their
# relocations read-only and bound at start, stacks and string functions checked;
# and they carry no compiler notes.
for b in picvert picvert-batch; do
  elf=$(readelf -hlSdW --dyn-syms "$tree/usr/bin/$b")
  grep -q 'Type: *DYN' <<<"$elf" || fail "$b is not position independent"
  grep -q GNU_RELRO <<<"$elf" || fail "$b has no read-only relocations"
  grep -Eq 'BIND_NOW|FLAGS.*NOW' <<<"$elf" || fail "$b binds its symbols lazily"
  grep -q '__stack_chk_fail' <<<"$elf" || fail "$b has no stack protector"
  grep -Eq '__[a-z0-9]+_chk@' <<<"$elf" || fail "$b uses no checked string functions"
  ! grep -q '\.comment' <<<"$elf" || fail "$b keeps its .comment section"
done

if command -v lintian >/dev/null; then
  rc=0
  lintian --fail-on error,warning --info --display-info "$deb" >"$work/lintian.log" 2>&1 || rc=$?
  grep -v '^running with root privileges' "$work/lintian.log" || true
  [ "$rc" -eq 0 ] && ! grep -Eq '^[EW]: ' "$work/lintian.log" || fail "lintian: errors or warnings (exit $rc)"
fi

# The packaged, stripped program runs.
[ "$("$tree/usr/bin/picvert-batch" --version)" = "picvert-batch $version" ] || fail "packaged picvert-batch --version"
echo "$(basename "$deb"): control fields, $(echo "$actual" | wc -l) files, validators, manuals, licence, hardening$(command -v lintian >/dev/null && echo ", lintian") fine"
