# The brief template and the design cards written into every project.
lumarel_embed_files(lumarel_lumarel lumarel_brief ${CMAKE_CURRENT_SOURCE_DIR}/brief GLOB "*.md")
