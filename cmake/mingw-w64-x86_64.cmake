# Cross-compiles the Windows x64 DLL on Debian with MinGW-w64.
#
# The -posix driver names are spelled out: GCC 12's win32 thread model has no
# std::thread or std::mutex, and the unsuffixed names follow whichever variant
# update-alternatives happens to select.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KIVFX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KIVFX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KIVFX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KIVFX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KIVFX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything static: otherwise the DLL imports libwinpthread-1.dll,
# libstdc++-6.dll and libgcc_s_seh-1.dll, which a user's machine does not
# have. -static-libgcc -static-libstdc++ alone still leaves winpthread.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")


# Release DLLs ship without a symbol table; the exports stay.
set(CMAKE_MODULE_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_SHARED_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
