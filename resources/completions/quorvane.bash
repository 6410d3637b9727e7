# bash completion for quorvane, quorvane render and quorvane-settings.
# The option lists follow `quorvane --help`, `quorvane render --help` and
# `quorvane-settings --help`; a test keeps them in step with the programs.

_quorvane_saver_options='--window --root --window-id --geometry --fullscreen --fps
  --full-repaint --display --wayland --background --no-input-exit --idle --lock-after
  --lock-command --lock-before-sleep --beside-other-saver --blank-after --fade --not-when-audio
  --not-when-fullscreen --corner'
_quorvane_render_options='--size --frames --output --trace --jobs'
_quorvane_common_options='--seed --animation-type --bar-count --color-scheme --scale --quiet
  --verbose --help -h --version'
# Passed by XScreenSaver to every display mode and ignored; not offered, but their values are
# skipped.
_quorvane_ignored_options='-install -noinstall -mono -visual -delay -foreground'
_quorvane_settings_options='--show-options --screenshot --frames --scale --display --help -h
  --version'
_quorvane_animation_types='grow slide-right slide-up'
_quorvane_color_schemes='analogous complementary gradient rainbow random split-complementary
  triadic tetradic'

# Completes the value of option $1 (given with one dash or two) into COMPREPLY; false when
# $1 takes no value.
_quorvane_value() {
  local cur=$2
  case ${1#-} in
    -animation-type | animation-type)
      mapfile -t COMPREPLY < <(compgen -W "$_quorvane_animation_types" -- "$cur") ;;
    -color-scheme | color-scheme)
      mapfile -t COMPREPLY < <(compgen -W "$_quorvane_color_schemes" -- "$cur") ;;
    -output | output | -trace | trace | -screenshot | screenshot)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      compopt -o filenames 2>/dev/null ;;
    -display | display)
      local displays=()
      for socket in /tmp/.X11-unix/X*; do [[ -e "$socket" ]] && displays+=(":${socket##*/X}"); done
      mapfile -t COMPREPLY < <(compgen -W "${displays[*]}" -- "$cur") ;;
    -corner | corner)
      mapfile -t COMPREPLY < <(compgen -W "top-left=now top-left=never top-right=now top-right=never
        bottom-left=now bottom-left=never bottom-right=now bottom-right=never" -- "$cur") ;;
    -lock-command | lock-command)
      mapfile -t COMPREPLY < <(compgen -c -- "$cur") ;;
    -window-id | window-id | -geometry | geometry | -size | size | -frames | frames | -jobs | jobs | \
      -seed | seed | -bar-count | bar-count | -scale | scale | visual | delay | \
      foreground | -lock-after | lock-after | -blank-after | blank-after | -fade | fade)
      COMPREPLY=() ;;
    *) return 1 ;;
  esac
}

_quorvane() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  if [[ "$cur" == -*=* ]]; then
    _quorvane_value "${cur%%=*}" "${cur#*=}" && return
  fi
  if ((COMP_CWORD > 2)) && [[ "$prev" == = ]]; then  # --opt=VALUE split at the '='
    _quorvane_value "${COMP_WORDS[COMP_CWORD - 2]}" "$cur" && return
  elif [[ "$cur" == = ]] && ((COMP_CWORD > 1)); then
    _quorvane_value "$prev" "" && return
  elif ((COMP_CWORD > 1)) && [[ "$prev" == -* ]]; then
    _quorvane_value "$prev" "$cur" && return
  fi
  local words=$_quorvane_saver_options
  [[ "${COMP_WORDS[1]}" == render ]] && words=$_quorvane_render_options
  words+=" $_quorvane_common_options"
  ((COMP_CWORD == 1)) && [[ "$cur" != -* ]] && words="render activate deactivate"
  [[ "${COMP_WORDS[1]}" == activate || "${COMP_WORDS[1]}" == deactivate ]] && words=""
  mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
}

_quorvane_settings() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  if [[ "$cur" == -*=* ]]; then
    _quorvane_value "${cur%%=*}" "${cur#*=}" && return
  fi
  if ((COMP_CWORD > 2)) && [[ "$prev" == = ]]; then  # --opt=VALUE split at the '='
    _quorvane_value "${COMP_WORDS[COMP_CWORD - 2]}" "$cur" && return
  elif [[ "$cur" == = ]] && ((COMP_CWORD > 1)); then
    _quorvane_value "$prev" "" && return
  elif ((COMP_CWORD > 1)) && [[ "$prev" == -* ]]; then
    _quorvane_value "$prev" "$cur" && return
  fi
  mapfile -t COMPREPLY < <(compgen -W "$_quorvane_settings_options" -- "$cur")
}

complete -F _quorvane quorvane
complete -F _quorvane_settings quorvane-settings
