// The shared library gaplimit: its code is that of the static libraries
// gaplimit_api and the layers, linked in whole (gaplimit/CMakeLists.txt).
// This file only gives the target a source of its own.
