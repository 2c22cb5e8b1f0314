# Cross compiling for 64-bit Windows with Debian's MinGW-w64 compilers, the
# POSIX threads variant (std::thread and GoogleTest's threads need it).
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#     -DTOVREL_WITH_QT=OFF -DTOVREL_HOST_TOOLS=<native build>/tools ...
#
# Libraries built for Windows (GoogleTest, and nlohmann-json's headers seen
# from a folder of their own) come from a prefix that tests/windows prepares;
# its configure step passes their package folders.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOVREL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOVREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOVREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TOVREL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TOVREL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs that carry their C++ run time, so they start under Wine (or on a bare
# Windows machine) without the MinGW DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
