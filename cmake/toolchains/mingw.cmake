# Shared part of the Windows toolchains: Debian's mingw-w64 cross compilers (POSIX thread model),
# static linking, FFmpeg from the cross build in the user's cache, and Wine to run what is built.
# The including file sets TESSAN_MINGW_ARCH (x86_64 or i686) and TESSAN_WINE_LOADER.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${TESSAN_MINGW_ARCH})
set(tessan_triple ${TESSAN_MINGW_ARCH}-w64-mingw32)

set(CMAKE_C_COMPILER ${tessan_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${tessan_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${tessan_triple}-windres)

# Without -static every program needs libwinpthread-1.dll, libstdc++-6.dll and libgcc's DLL
# beside it, and Wine ends such a program silently with exit code 53.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# FFmpeg is cross-built by scripts/build-ffmpeg-mingw.sh into the user's cache; the link named
# after the architecture points at the current build.
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(tessan_cache $ENV{XDG_CACHE_HOME})
else()
  set(tessan_cache $ENV{HOME}/.cache)
endif()
set(TESSAN_FFMPEG_MINGW_DIR ${tessan_cache}/tessan/ffmpeg-mingw/${TESSAN_MINGW_ARCH}
    CACHE PATH "FFmpeg built for this Windows architecture")
get_filename_component(tessan_ffmpeg_real ${TESSAN_FFMPEG_MINGW_DIR} REALPATH)
set(ENV{PKG_CONFIG_LIBDIR} ${tessan_ffmpeg_real}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

set(CMAKE_FIND_ROOT_PATH /usr/${tessan_triple} ${tessan_ffmpeg_real})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest (and test discovery) run every Windows program under Wine, in the project's prefix.
get_filename_component(tessan_source_dir ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${tessan_source_dir}/scripts/wine-run.sh;${TESSAN_WINE_LOADER})
