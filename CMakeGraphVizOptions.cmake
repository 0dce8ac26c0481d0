# `cmake --graphviz=graph.dot build`: the libraries and the program, without
# the tests, the fuzz targets and the individual OCCT and system libraries.
set(GRAPHVIZ_IGNORE_TARGETS "_tests$" "^fuzz_" "^orvo_testsupport" "^orvo_fake_lang$"
    "^TK" "^GTest::" "^Threads::" "^ICU::" "^TIFF::" "^OpenMP::" "^PkgConfig::" "^-" "^dl$"
    "^gtest" "^gmock" "wx_" "^/")
set(GRAPHVIZ_EXTERNAL_LIBS OFF)
set(GRAPHVIZ_GENERATE_PER_TARGET OFF)
set(GRAPHVIZ_GENERATE_DEPENDERS OFF)
