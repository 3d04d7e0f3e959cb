#!/usr/bin/env bash
# usage: desktop_e2e.sh PICVERT SCREENSHOT DESKTOP_ENTRY ICON_DIR ARTIFACT_DIR
# The real window as the desktop sees it, in a real X server, started twice:
# - with no program on PATH to open folders and no icon in the icon theme:
#   its class is the one its menu entry names, it carries the built-in icon in
#   every size, and "打开选定目录" says in a message box that nothing could open
#   the folder;
# - with a stand-in launcher on PATH and the icon installed in the theme: the
#   theme's icon is the window's, the launcher gets the folder and no message
#   box appears. The folder dialog is kept as a screenshot too.
set -euo pipefail
picvert=$1 screenshot=$2 entry=$3 icons=$4 artifacts=$5
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

class=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ -n "$class" ] || fail "$entry names no StartupWMClass"
icon=$(basename "$entry" .desktop)

export HOME=$work/home XDG_CONFIG_HOME=$work/config
mkdir -p "$HOME/Desktop" "$HOME/Pictures" "$XDG_CONFIG_HOME" "$work/photos" "$work/nothing" "$work/launcher"
# The stand-in launcher notes what it was handed.
cat >"$work/launcher/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >"$work/opened"
EOF
chmod +x "$work/launcher/xdg-open"
# An icon theme laid out as the package installs into it, holding one size only.
theme=$work/data/icons/hicolor
mkdir -p "$theme/32x32/apps" "$work/empty-data"
cp "$icons/32x32/$icon.png" "$theme/32x32/apps/$icon.png"
printf '[Icon Theme]\nName=Hicolor\nDirectories=32x32/apps\n\n[32x32/apps]\nSize=32\nType=Threshold\n' >"$theme/index.theme"

export picvert screenshot class work artifacts
# usage: window PATH DATA_DIRS SCRIPT: runs the window with that PATH and
# XDG_DATA_DIRS under a fresh X server, then the script with $win and $pid set.
window() {
  launcher_path=$1 data_dirs=$2 script=$3 xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
set -euo pipefail
unset QT_QPA_PLATFORM
fail() { echo "FAIL: $*"; exit 1; }
# No desktop named: Qt then opens folders with xdg-open, not with the tool of a desktop.
env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID \
  PATH="$launcher_path" XDG_DATA_DIRS="$data_dirs" "$picvert" 2>>"$artifacts/desktop.stderr" & pid=$!
trap "kill $pid 2>/dev/null || true" EXIT
win=$(timeout 30 xdotool search --sync --name "OmbrinPicvert" | head -1)
sleep 0.5
# The sizes of the icons the window hands the window manager, one line each.
icon_sizes() { xprop -id "$win" -notype -len 100000000 _NET_WM_ICON | { grep -o "Icon ([0-9]* x [0-9]*)" || true; } | sort -V | tr "\n" " "; }
# Types the folder into the folder box and presses "打开选定目录".
open_folder() {
  xdotool mousemove --window "$win" 280 20 click 1
  xdotool key --window "$win" ctrl+a
  xdotool type --window "$win" "$1"
  xdotool mousemove --window "$win" 597 20 click 1
}
# Only the message box has the bare title; the main window adds the web address to it.
box_title="^OmbrinPicvert批量转换工具\$"
eval "$script"
xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool key --window "$win" alt+x
for i in $(seq 1 80); do kill -0 $pid 2>/dev/null || break; sleep 0.25; done
if kill -0 $pid 2>/dev/null; then fail "the window did not close on Alt+X"; fi
wait $pid
'
}

window "$work/nothing" "$work/empty-data" '
wm_class=$(xprop -id "$win" WM_CLASS)
[ "$wm_class" = "WM_CLASS(STRING) = \"picvert\", \"$class\"" ] || fail "$wm_class; the menu entry names $class"
sizes=$(icon_sizes)
want="Icon (16 x 16) Icon (24 x 24) Icon (32 x 32) Icon (48 x 48) Icon (64 x 64) Icon (128 x 128) Icon (256 x 256) "
[ "$sizes" = "$want" ] || fail "built-in icon: $sizes"
open_folder "$work/photos/"
box=$(timeout 20 xdotool search --sync --name "$box_title" | head -1) || fail "no message box where no launcher is installed"
[ "$box" != "$win" ] || fail "the message box is the main window"
sleep 0.5
"$screenshot" "$artifacts/no-launcher.png"
# Return reaches the box, which holds the focus while it is up.
xdotool key Return
for i in $(seq 1 40); do xdotool search --name "$box_title" >/dev/null 2>&1 || break; sleep 0.25; done
if xdotool search --name "$box_title" >/dev/null 2>&1; then fail "the message box stayed after Return"; fi
'

window "$work/launcher" "$work/data" '
sizes=$(icon_sizes)
[ "$sizes" = "Icon (32 x 32) " ] || fail "the icon theme'"'"'s icon is not the window'"'"'s: $sizes"
open_folder "$work/photos/"
for i in $(seq 1 40); do [ -s "$work/opened" ] && break; sleep 0.25; done
[ -s "$work/opened" ] || fail "the launcher was not started"
grep -q "$work/photos" "$work/opened" || fail "the launcher got $(cat "$work/opened")"
# The box would come up as soon as the launcher had been started, or failed to.
sleep 1
if xdotool search --name "$box_title" >/dev/null 2>&1; then fail "a message box although the launcher ran"; fi
# The folder dialog, for the eyes: its places beside the tree.
xdotool mousemove --window "$win" 500 20 click 1
timeout 30 xdotool search --sync --name "选择BMP文件所在路径" >/dev/null
sleep 1
"$screenshot" "$artifacts/folder-dialog.png"
xdotool key Escape
for i in $(seq 1 40); do xdotool search --name "选择BMP文件所在路径" >/dev/null 2>&1 || break; sleep 0.25; done
'
echo "class $class, built-in and theme icons, launcher missing and present; screenshots: $artifacts/no-launcher.png, $artifacts/folder-dialog.png"
