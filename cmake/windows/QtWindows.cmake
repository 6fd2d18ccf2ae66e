# The window cross-built for Windows links the static Qt that scripts/build-qt-windows makes
# (TESSALY_QT_PREFIX, the folder it prints). That Qt lies outside the cross-compiler's root, and
# its code generators (moc, uic, rcc) are the host's, from qt6-base-dev.
set(TESSALY_QT_PREFIX "$ENV{TESSALY_QT_PREFIX}" CACHE PATH
  "The static Windows Qt that scripts/build-qt-windows built (the folder it prints)")
if(NOT EXISTS "${TESSALY_QT_PREFIX}/lib/cmake/Qt6/Qt6Config.cmake")
  message(FATAL_ERROR
    "The Windows window needs the Qt that scripts/build-qt-windows builds: set TESSALY_QT_PREFIX "
    "to the folder it prints (now '${TESSALY_QT_PREFIX}'), or configure with -DTESSALY_GUI=OFF.")
endif()
# The root is the prefix itself and the search path its lib/cmake, as Qt's own toolchain file
# does: CMake would otherwise join the two into a path that does not exist.
list(PREPEND CMAKE_FIND_ROOT_PATH "${TESSALY_QT_PREFIX}")
list(PREPEND CMAKE_PREFIX_PATH "${TESSALY_QT_PREFIX}/lib/cmake")
set(QT_HOST_PATH "/usr" CACHE PATH "The host Qt whose tools the cross-build runs")
set(QT_HOST_PATH_CMAKE_DIR "/usr/lib/x86_64-linux-gnu/cmake" CACHE PATH
  "The CMake packages of the host Qt (Debian, amd64)")
