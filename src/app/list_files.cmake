# cmake -DROOT=<folder> -DLIST=<file> -P list_files.cmake
# Writes every file under ROOT, one absolute path a line, for lumarel-embed.
if(NOT EXISTS ${ROOT}/index.html)
  message(FATAL_ERROR "${ROOT} has no index.html: the web page did not build")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false ${ROOT}/*)
list(SORT files)
string(REPLACE ";" "\n" text "${files}")
file(WRITE ${LIST} "${text}\n")
