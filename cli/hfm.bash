# SPDX-License-Identifier: MIT
# Bash completion for hfm: options, then the files each mode works on.
_hfm() {
  local cur prev words cword
  _init_completion || return

  case $prev in
    -o | -*o)
      _filedir
      return
      ;;
  esac

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '-d -t -l -c -o -f -k -q -v --help --version' -- "$cur"))
    return
  fi

  # -d, -t and -l read compressed files; compression takes any file.
  local word
  for word in "${words[@]:1:cword-1}"; do
    if [[ $word == -- ]]; then
      break
    elif [[ $word == -[!-]* && $word == *[dtl]* ]]; then
      local i; _filedir hfm; for i in "${!COMPREPLY[@]}"; do [[ ${COMPREPLY[i]} == *.hfm || -d ${COMPREPLY[i]/#\~/$HOME} ]] || unset 'COMPREPLY[i]'; done
      return
    fi
  done
  _filedir
} && complete -F _hfm hfm
