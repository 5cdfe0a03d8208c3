# SPDX-License-Identifier: MIT
# hfm's bash completion offers after -d, -t and -l what they accept, names
# ending in ".hfm" as the case is (and folders), and any file otherwise.
# Inputs: COMPLETION (cli/hfm.bash), WORK_DIR.
find_program(bash bash NO_CACHE)
set(library /usr/share/bash-completion/bash_completion)
if(NOT bash OR NOT EXISTS "${library}")
  message("SKIP: bash-completion not found")
  return()
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/files/folder")
foreach(name a.hfm B.HFM c.Hfm d.txt "e f.hfm")
  file(TOUCH "${WORK_DIR}/files/${name}")
endforeach()
# Completes each line as bash does when Tab is pressed at its end.
file(WRITE "${WORK_DIR}/complete.sh" [=[
source "$1"
source "$2"
cd "$3"
for line in "hfm -d " "hfm -tv " "hfm -l f" "hfm " "hfm -c "; do
  COMP_LINE=$line COMP_POINT=${#line}
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _hfm hfm "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s:' "$line"
  printf ' [%s]' $(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr ' ' '_')
  echo
done
]=])
execute_process(COMMAND "${bash}" --norc "${WORK_DIR}/complete.sh" "${library}" "${COMPLETION}"
                        "${WORK_DIR}/files"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
set(expected
"hfm -d : [a.hfm] [e_f.hfm] [folder]
hfm -tv : [a.hfm] [e_f.hfm] [folder]
hfm -l f: [folder]
hfm : [B.HFM] [a.hfm] [c.Hfm] [d.txt] [e_f.hfm] [folder]
hfm -c : [B.HFM] [a.hfm] [c.Hfm] [d.txt] [e_f.hfm] [folder]
")
if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "completions (exit ${status}):\n${out}\nexpected:\n${expected}")
endif()
