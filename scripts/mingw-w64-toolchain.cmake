# CMake toolchain for cross-building to 64-bit Windows with Debian's MinGW-w64.
# The posix-threads flavour of the compilers: std::thread, std::mutex and Qt need it.
# Headers and libraries are looked up only in the MinGW sysroot and in the prefix that
# scripts/windows-toolchain.sh builds (VESK_WINDOWS_PREFIX, set by the copy in its cache or
# from the environment), so nothing from the host's /usr/include or /usr/lib leaks in.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VESK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VESK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VESK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VESK_MINGW_TRIPLE}-windres)

if(NOT DEFINED VESK_WINDOWS_PREFIX AND DEFINED ENV{VESK_WINDOWS_PREFIX})
  set(VESK_WINDOWS_PREFIX "$ENV{VESK_WINDOWS_PREFIX}")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${VESK_MINGW_TRIPLE} ${VESK_WINDOWS_PREFIX})
# Programs (moc, rcc, pkg-config's helpers) run on the build machine; everything else is Windows'.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config (libmosquitto's .pc) must read the prefix's files, never the host's.
if(VESK_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${VESK_WINDOWS_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# try_compile() projects (Qt's configure runs many) read this file again: hand them the prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VESK_WINDOWS_PREFIX)
