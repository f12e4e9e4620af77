// The library gaplimit: its code is the objects of every layer
// (gaplimit/CMakeLists.txt). This file only gives the target a source of its own.
