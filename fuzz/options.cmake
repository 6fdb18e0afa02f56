# LUMAREL_FUZZ: the whole tree instrumented for libFuzzer under ASan+UBSan
# (clang only), so that the fuzz targets see coverage of the code they call.
option(LUMAREL_FUZZ "Build the fuzz targets under fuzz/ with libFuzzer (clang)" OFF)
if(LUMAREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "LUMAREL_FUZZ needs clang (scripts/fuzz sets it up)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=address,undefined)
endif()
