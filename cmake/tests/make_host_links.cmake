# cmake -DFOLDER=<folder> -P make_host_links.cmake: makes, afresh, the links
# a Windows test under wine refuses to follow (wine makes no reparse point of
# its own, and lists a host's symbolic link to a folder as one):
#   outside/kept.txt, inner/  what the links lead to
#   linked -> outside         a link where a folder is expected
#   gone/deep/file.txt        a folder to remove ...
#   gone/deep/link -> outside/inner ... with a link to an empty folder in it
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER}/outside/inner ${FOLDER}/gone/deep)
file(WRITE ${FOLDER}/outside/kept.txt "kept")
file(WRITE ${FOLDER}/gone/deep/file.txt "x")
file(CREATE_LINK ${FOLDER}/outside ${FOLDER}/linked SYMBOLIC)
file(CREATE_LINK ${FOLDER}/outside/inner ${FOLDER}/gone/deep/link SYMBOLIC)
