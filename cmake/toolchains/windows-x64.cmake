# 64-bit Windows programs (x86_64), run by Wine's 64-bit loader.
set(TESSAN_MINGW_ARCH x86_64)
set(TESSAN_WINE_LOADER /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
