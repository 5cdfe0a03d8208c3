# SPDX-License-Identifier: MIT
# fish completion for hfm, hfmcat and unhfm (hfmcat.fish and unhfm.fish link
# here).
for command in hfm hfmcat unhfm
    complete -c $command -s z -l compress -d 'Compresse (par défaut)'
    complete -c $command -s d -l decompress -l uncompress -d 'Décompresse'
    complete -c $command -s t -l test -d 'Teste les fichiers compressés'
    complete -c $command -s l -l list -d 'Liste les fichiers compressés'
    complete -c $command -s c -l stdout -l to-stdout -d 'Écrit sur la sortie standard'
    complete -c $command -s o -l output -r -F -d 'Écrit dans SORTIE'
    complete -c $command -s f -l force -d 'Remplace une sortie existante, écrit sur un terminal'
    complete -c $command -s k -l keep -d "Conserve le fichier d'origine (toujours le cas)"
    complete -c $command -l rm -d "Supprime le fichier d'origine une fois la sortie écrite"
    complete -c $command -s q -l quiet -d 'Silencieux en cas de succès'
    complete -c $command -s v -l verbose -d 'Ajoute les tailles et la somme de contrôle'
    complete -c $command -s r -l recursive -d 'Traite les fichiers des dossiers'
    complete -c $command -s T -l threads -x -a '0' -d "Fils d'exécution (0 : tous les cœurs)"
    complete -c $command -s S -l suffix -x -d 'Suffixe des fichiers compressés (.hfm)'
    complete -c $command -s n -l no-name -d "N'enregistre pas le nom du fichier"
    complete -c $command -s N -l name -d 'Restaure sous le nom enregistré'
    complete -c $command -l progress -d 'Affiche la progression'
    complete -c $command -l no-progress -d "N'affiche pas la progression"
    complete -c $command -l no-check -d 'Compresse sans la somme de contrôle'
    complete -c $command -l sparse -d 'Laisse des trous à la place des blocs de zéros (par défaut)'
    complete -c $command -l no-sparse -d 'Écrit chaque zéro restauré'
    complete -c $command -l synchronous -d 'Met chaque sortie sur le disque avant le succès'
    complete -c $command -s h -l help -d "Affiche l'aide"
    complete -c $command -s V -l version -d 'Affiche la version'
    for level in 1 2 3 4 5 6 7 8 9
        complete -c $command -s $level -d 'Accepté, sans effet'
    end
    complete -c $command -l fast -d 'Accepté, sans effet'
    complete -c $command -l best -d 'Accepté, sans effet'
end
