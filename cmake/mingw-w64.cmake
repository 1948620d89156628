# Cross-build for 64-bit Windows with mingw-w64 (Debian's posix threading variant,
# the only one with std::thread). Tests run through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELMAR_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VELMAR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMAR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMAR_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VELMAR_MINGW_PREFIX})
# The static Windows libraries of scripts/build-win32-deps (Qt, cairo, libpng...), when
# given: then the whole program is built, not only the platform layer.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMAR_WIN32_PREFIX)
if(VELMAR_WIN32_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${VELMAR_WIN32_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${VELMAR_WIN32_PREFIX})
  set(ENV{PKG_CONFIG_LIBDIR} ${VELMAR_WIN32_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  # Qt's host tools (moc, rcc, uic) are Debian's, of the same version.
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe each: no mingw runtime DLLs to find under Wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest (and test discovery) run the .exe files through Wine, by way of wine-run.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
