# Cross-builds the Windows host with Debian's mingw-w64 (posix threads) and
# runs what it builds under Wine, so that ctest runs the Windows tests.
# QUILLET_WIN_DEPS: the cross-built dependencies' install prefixes (a list),
# as scripts/build-windows.sh prepares them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

if(NOT QUILLET_WIN_DEPS AND DEFINED ENV{QUILLET_WIN_DEPS})
  set(QUILLET_WIN_DEPS "$ENV{QUILLET_WIN_DEPS}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILLET_WIN_DEPS)

# Look for libraries and packages in the mingw sysroot and the dependencies
# only, never in the build machine's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${QUILLET_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the dependencies' .pc files only.
set(pc_dirs "")
foreach(prefix IN LISTS QUILLET_WIN_DEPS)
  list(APPEND pc_dirs ${prefix}/lib/pkgconfig ${prefix}/share/pkgconfig)
endforeach()
string(REPLACE ";" ":" pc_dirs "${pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${pc_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# No mingw runtime DLL to ship: the C and C++ runtimes and winpthreads are
# linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
