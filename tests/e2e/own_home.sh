# Sourced by the scripts that start the real window, once $work exists. The
# window remembers its last folder in the user's settings and the window system
# keeps caches under the home folder: the program gets a home of its own, and
# check_settings_kept_apart fails when the settings of whoever runs the tests
# changed all the same, or when the window remembered nothing in its own.
# What the window writes there: its own settings and the folder dialog's.
real_config=${XDG_CONFIG_HOME:-$HOME/.config}
settings_state() {
  { find "$1/picvert" "$1/QtProject.conf" -printf '%p %s %T@\n' 2>/dev/null || true; } | sort
}
real_settings_before=$(settings_state "$real_config")
export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
export XDG_DATA_HOME=$HOME/.local/share XDG_STATE_HOME=$HOME/.local/state
mkdir -p "$HOME"

check_settings_kept_apart() {
  if [ "$(settings_state "$real_config")" != "$real_settings_before" ]; then
    echo "the window wrote into the settings of whoever runs the tests, in $real_config"; exit 1
  fi
  if [ ! -s "$XDG_CONFIG_HOME/picvert/picvert.conf" ]; then
    echo "the window remembered no folder in the test's own settings"; exit 1
  fi
}
