#compdef hfm hfmcat unhfm
# SPDX-License-Identifier: MIT
# zsh completion for hfm, hfmcat and unhfm: options, then the files each mode
# works on (hfmcat and unhfm restore unless told otherwise).
local -a modes files
modes=(-z --compress -d --decompress --uncompress -t --test -l --list)
files='*:fichier:_files'
if [[ $service == (hfmcat|unhfm) ]] ||
   (( ${words[(I)(--decompress|--uncompress|--test|--list|-[^-]#[dtl]*)]} )); then
  files='*:fichier compressé:_files -g "*.hfm(-.)"'
fi
_arguments -s -S \
  "($modes)"{-z,--compress}'[compresse (par défaut)]' \
  "($modes)"{-d,--decompress,--uncompress}'[décompresse]' \
  "($modes -c --stdout --to-stdout -o --output --rm)"{-t,--test}'[teste les fichiers compressés]' \
  "($modes -c --stdout --to-stdout -o --output --rm)"{-l,--list}'[liste les fichiers compressés]' \
  '(-o --output)'{-c,--stdout,--to-stdout}'[écrit sur la sortie standard]' \
  '(-c --stdout --to-stdout)'{-o+,--output=}'[écrit dans SORTIE]:sortie:_files' \
  '(-f --force)'{-f,--force}'[remplace une sortie existante, écrit sur un terminal]' \
  '(-k --keep)'{-k,--keep}'[conserve le fichier d'\''origine (toujours le cas)]' \
  '--rm[supprime le fichier d'\''origine une fois la sortie écrite]' \
  '(-q --quiet -v --verbose)'{-q,--quiet}'[silencieux en cas de succès]' \
  '(-q --quiet -v --verbose)'{-v,--verbose}'[ajoute les tailles et la somme de contrôle]' \
  '(-r --recursive)'{-r,--recursive}'[traite les fichiers des dossiers]' \
  '(-T --threads)'{-T+,--threads=}'[nombre de fils d'\''exécution (0 : tous les cœurs)]:nombre:' \
  '(-S --suffix)'{-S+,--suffix=}'[suffixe des fichiers compressés (.hfm)]:suffixe:' \
  '(-n --no-name -N --name)'{-n,--no-name}'[n'\''enregistre pas le nom du fichier]' \
  '(-n --no-name -N --name)'{-N,--name}'[restaure sous le nom enregistré]' \
  '(--progress --no-progress)--progress[affiche la progression]' \
  '(--progress --no-progress)--no-progress[n'\''affiche pas la progression]' \
  '--no-check[compresse sans la somme de contrôle]' \
  '(--sparse --no-sparse)--sparse[laisse des trous à la place des blocs de zéros (par défaut)]' \
  '(--sparse --no-sparse)--no-sparse[écrit chaque zéro restauré]' \
  '--synchronous[met chaque sortie sur le disque avant le succès]' \
  '(- *)'{-h,--help}'[affiche l'\''aide]' \
  '(- *)'{-V,--version}'[affiche la version]' \
  '(-1 -2 -3 -4 -5 -6 -7 -8 -9 --fast --best)'{-1,-2,-3,-4,-5,-6,-7,-8,-9,--fast,--best}'[accepté, sans effet]' \
  "$files"
