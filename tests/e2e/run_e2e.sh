#!/usr/bin/env bash
# usage: run_e2e.sh PICVERT SCREENSHOT PICVERT_BATCH MAKE_FIXTURES ARTIFACT_DIR
set -euo pipefail
picvert=$1 screenshot=$2 batch=$3 make_fixtures=$4 artifacts=$5
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
folder=$work/图片 folder2=$work/batch
"$make_fixtures" "$folder"
cp -r "$folder" "$folder2"
count=$(ls "$folder" | wc -l)
# The window remembers its last folder, and its folder dialog starts at home:
# neither is that of whoever runs the tests.
export HOME=$work/home XDG_CONFIG_HOME=$work/config
mkdir -p "$HOME" "$XDG_CONFIG_HOME"

export picvert screenshot folder count artifacts
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
set -euo pipefail
unset QT_QPA_PLATFORM
"$picvert" 2>"$artifacts/picvert.stderr" & pid=$!
trap "kill $pid 2>/dev/null || true" EXIT
win=$(timeout 30 xdotool search --sync --name "OmbrinPicvert" | head -1)
sleep 0.5
# "选择目录": the folder dialog opens; the folder goes in by pasting, as the X
# server drops typed characters that have no key of their own (the folder name
# is Chinese) when the machine is busy.
dialog="选择BMP文件所在路径"
dialog_open() { xdotool search --name "$dialog" >/dev/null 2>&1; }
xdotool mousemove --window "$win" 500 20 click 1
timeout 30 xdotool search --sync --name "$dialog" >/dev/null
sleep 0.5
printf %s "$folder" | xclip -selection clipboard
xdotool key ctrl+a ctrl+v
sleep 0.5
xdotool key Return
# Another Return confirms the folder if the dialog only went into it.
for i in $(seq 1 8); do dialog_open || break; sleep 0.25; done
if dialog_open; then xdotool key Return; fi
for i in $(seq 1 40); do dialog_open || break; sleep 0.25; done
if dialog_open; then
  "$screenshot" "$artifacts/window-after-run.png"
  echo "the folder dialog did not take the folder"; exit 1
fi
# "开始转换", then wait for every JPEG file.
xdotool mousemove --window "$win" 572 105 click 1
for i in $(seq 1 120); do
  n=$(ls "$folder" | grep -c "JPG$" || true)
  [ "$n" -ge "$count" ] && break
  sleep 0.5
done
sleep 1
"$screenshot" "$artifacts/window-after-run.png"
if [ "$n" -lt "$count" ]; then echo "the window wrote $n of $count JPEG files in 60 s"; exit 1; fi
# The start button had the focus before the run and has it again: Space starts
# a second run, which writes the first file anew.
first=$(ls "$folder" | grep "JPG$" | head -1)
rm "$folder/$first"
xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool key space
for i in $(seq 1 60); do [ -e "$folder/$first" ] && break; sleep 0.5; done
if [ ! -e "$folder/$first" ]; then echo "Space after the run started nothing: the start button lost the focus"; exit 1; fi
sleep 3
# Alt+X ends the program.
xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool key --window "$win" alt+x
for i in $(seq 1 80); do kill -0 $pid 2>/dev/null || break; sleep 0.25; done
if kill -0 $pid 2>/dev/null; then echo "the window did not close on Alt+X"; exit 1; fi
wait $pid
'

jpgs=$(ls "$folder" | grep -c 'JPG$' || true)
if [ "$jpgs" -ne "$count" ]; then
  echo "expected $count JPEG files from the window, found $jpgs"; ls -la "$folder"; exit 1
fi

# The headless program writes the very same bytes for the same folder.
"$batch" "$folder2" >"$artifacts/picvert-batch.out"
for f in "$folder"/*.JPG; do
  cmp "$f" "$folder2/$(basename "$f")"
done
echo "window and picvert-batch wrote $jpgs identical JPEG files; screenshot: $artifacts/window-after-run.png"
