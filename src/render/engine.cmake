# The engine decodes captures (contrast check, panoramas) with the image codecs.
target_link_libraries(lumarel_render PUBLIC lumarel::image)
