# Cross build of the 32-bit Windows module with mingw-w64 (i686).
#   cmake -S . -B OUT -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QUARTO_MINGW_PREFIX i686-w64-mingw32)

# The POSIX thread model of the cross compiler provides std::mutex and std::thread (through
# winpthreads, linked statically with the rest of the run-time); the win32 model does not.
find_program(QUARTO_MINGW_CXX NAMES ${QUARTO_MINGW_PREFIX}-g++-posix ${QUARTO_MINGW_PREFIX}-g++ REQUIRED)
find_program(QUARTO_MINGW_CC NAMES ${QUARTO_MINGW_PREFIX}-gcc-posix ${QUARTO_MINGW_PREFIX}-gcc REQUIRED)
set(CMAKE_C_COMPILER ${QUARTO_MINGW_CC})
set(CMAKE_CXX_COMPILER ${QUARTO_MINGW_CXX})
set(CMAKE_RC_COMPILER ${QUARTO_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUARTO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# <windows.h> is reached through the public header; keep its min/max macros and the GDI and
# rarely used parts out of the engine's translation units.
set(CMAKE_C_FLAGS_INIT "-DNOMINMAX -DWIN32_LEAN_AND_MEAN -DNOGDI")
set(CMAKE_CXX_FLAGS_INIT "-DNOMINMAX -DWIN32_LEAN_AND_MEAN -DNOGDI")
