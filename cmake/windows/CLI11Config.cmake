# CLI11 for the Windows cross-build: Debian's headers, with only their own folder on the include
# path (all of /usr/include would hide MinGW's headers).
include(${CMAKE_CURRENT_LIST_DIR}/HeaderFolder.cmake)
tessaly_header_folder(CLI11::CLI11 CLI)
