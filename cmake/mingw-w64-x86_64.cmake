# Cross build for 64-bit Windows with Debian's mingw-w64 (package g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DSERIALTEST_WX_PREFIX=/path/to/wx-for-windows
# scripts/setup-windows does all of it, the wxWidgets build for Windows included.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The -posix names explicitly: the win32 thread model has no std::thread or std::mutex, and installing
# the g++-mingw-w64-x86-64 metapackage switches the plain names to that model without a word.
set(SERIALTEST_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SERIALTEST_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SERIALTEST_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${SERIALTEST_MINGW_TRIPLET}-windres)

# wxWidgets base built for Windows (its wx-config included). FindwxWidgets finds it only through the
# find root path; programs (wx-config is a shell script) are taken from there too, everything else that
# is looked for must be a Windows one, never the machine's own.
set(SERIALTEST_WX_PREFIX "" CACHE PATH "Prefix of wxWidgets built for Windows")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SERIALTEST_WX_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${SERIALTEST_MINGW_TRIPLET} ${SERIALTEST_WX_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the Windows test programs under Wine, through a wrapper that sets Wine's environment.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
