# SPDX-License-Identifier: MIT
# Bash completion for hfm, hfmcat and unhfm: options, then the files each
# mode works on.
_hfm() {
  local cur prev words cword split
  _init_completion -s || return

  case $prev in
    -o | --output)
      _filedir
      return
      ;;
    -T | --threads)
      COMPREPLY=($(compgen -W "0 $(nproc 2>/dev/null)" -- "$cur"))
      return
      ;;
    -S | --suffix)
      return
      ;;
  esac
  $split && return

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '-z -d -t -l -c -o -f -k -q -v -r -T -S -n -N -h -V
      -1 -2 -3 -4 -5 -6 -7 -8 -9 --compress --decompress --uncompress --test --list
      --stdout --to-stdout --output= --force --keep --rm --quiet --verbose --recursive
      --threads= --suffix= --no-name --name --progress --no-progress --no-check --sparse
      --no-sparse --synchronous --fast --best --help --version' -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    return
  fi

  # Restoring, testing and listing read compressed files; compression takes
  # any file. hfmcat and unhfm restore unless told otherwise.
  local word compressed=
  [[ ${words[0]##*/} == @(hfmcat|unhfm) ]] && compressed=1
  for word in "${words[@]:1:cword-1}"; do
    case $word in
      --) break ;;
      --decompress | --uncompress | --test | --list) compressed=1 ;;
      -z | --compress) compressed= ;;
      -[!-]*[dtl]* | -[dtl]*) compressed=1 ;;
    esac
  done
  if [[ $compressed ]]; then
    # What -d accepts: names that end in .hfm as the case is, and folders.
    local i
    _filedir hfm
    for i in "${!COMPREPLY[@]}"; do
      [[ ${COMPREPLY[i]} == *.hfm || -d ${COMPREPLY[i]/#\~/$HOME} ]] || unset 'COMPREPLY[i]'
    done
  else
    _filedir
  fi
} && complete -F _hfm hfm hfmcat unhfm
