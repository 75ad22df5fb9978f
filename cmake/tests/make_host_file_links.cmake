# cmake -DFOLDER=<folder> -P make_host_file_links.cmake: makes, afresh, the
# links to files a Windows test under wine writes through or refuses (wine
# makes no reparse point of its own):
#   target.json              what the link leads to ("old")
#   link.json -> target.json a user's link to the file a write replaces
#   dangling.json -> gone.json a link whose target is gone
#   folder-link -> folder    a link to a folder (wine lists it as a reparse point)
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER}/folder)
file(WRITE ${FOLDER}/target.json "old")
file(CREATE_LINK ${FOLDER}/target.json ${FOLDER}/link.json SYMBOLIC)
file(CREATE_LINK ${FOLDER}/gone.json ${FOLDER}/dangling.json SYMBOLIC)
file(CREATE_LINK ${FOLDER}/folder ${FOLDER}/folder-link SYMBOLIC)
