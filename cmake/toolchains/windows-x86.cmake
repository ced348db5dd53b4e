# 32-bit Windows programs (i686), run by Wine's 32-bit loader (wine32).
set(TESSAN_MINGW_ARCH i686)
set(TESSAN_WINE_LOADER /usr/lib/wine/wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
