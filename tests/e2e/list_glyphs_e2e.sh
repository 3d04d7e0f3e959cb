#!/usr/bin/env bash
# usage: list_glyphs_e2e.sh PICVERT SCREENSHOT ARTIFACT_DIR
# The file list in the real window, drawn twice: holding "A_B.bmp", then the
# same folder holding "A B.bmp". The two pictures of the list must differ, or
# the rows cut off the underscore.
set -euo pipefail
picvert=$1 screenshot=$2 artifacts=$3
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
folder=$work/names
mkdir "$folder"
printf BM >"$folder/A_B.bmp"
# Neither the settings nor the home of whoever runs the tests.
export HOME=$work/home XDG_CONFIG_HOME=$work/config
mkdir -p "$HOME" "$XDG_CONFIG_HOME"

export picvert screenshot folder
# Opens the window, chooses the folder through the dialog and saves the list's rows, enlarged.
shoot_list() {
  out=$1 xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
set -euo pipefail
unset QT_QPA_PLATFORM
"$picvert" 2>/dev/null & pid=$!
trap "kill $pid 2>/dev/null || true" EXIT
win=$(timeout 30 xdotool search --sync --name "OmbrinPicvert" | head -1)
sleep 0.5
dialog="选择BMP文件所在路径"
dialog_open() { xdotool search --name "$dialog" >/dev/null 2>&1; }
xdotool mousemove --window "$win" 500 20 click 1
timeout 30 xdotool search --sync --name "$dialog" >/dev/null
sleep 0.5
printf %s "$folder" | xclip -selection clipboard
xdotool key ctrl+a ctrl+v
sleep 0.5
xdotool key Return
for i in $(seq 1 8); do dialog_open || break; sleep 0.25; done
if dialog_open; then xdotool key Return; fi
for i in $(seq 1 40); do dialog_open || break; sleep 0.25; done
if dialog_open; then echo "the folder dialog did not take the folder"; exit 1; fi
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$win")"
# The list lies at (2, 55) in the window; its first rows are enough.
"$screenshot" "$out" $((X + 4)) $((Y + 57)) 200 40 4
'
}

shoot_list "$artifacts/list-underscore.png"
mv "$folder/A_B.bmp" "$folder/A B.bmp"
shoot_list "$artifacts/list-space.png"
if cmp -s "$artifacts/list-underscore.png" "$artifacts/list-space.png"; then
  echo "the list draws \"A_B.bmp\" exactly as \"A B.bmp\": the underscore is cut off"; exit 1
fi
echo "the list draws \"A_B.bmp\" and \"A B.bmp\" apart; pictures in $artifacts"
