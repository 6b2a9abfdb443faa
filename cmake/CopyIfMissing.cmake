# Copies SRC to DST unless DST already exists (a run folder keeps its own settings).
if(NOT EXISTS "${DST}")
  configure_file("${SRC}" "${DST}" COPYONLY)
endif()
