# cmake --install <build> [--prefix P]: the library with its public headers
# gaplimit/gaplimit.h, combine.h, spectrum.h, sensitivity.h and dm.h, the executables, the seven tables with their
# manifest under P/share/gaplimit, the CMake package gaplimitConfig.cmake with
# its version file, and P/lib/pkgconfig/gaplimit.pc.
include(CMakePackageConfigHelpers)

set(GAPLIMIT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/gaplimit)
set(GAPLIMIT_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The library: one file, shared or static, that holds the API and every layer.
install(TARGETS gaplimit_library
  EXPORT gaplimitTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The public headers, and nothing they do not include: the layers' own
# headers stay private (the install test compiles each installed header on
# its own, so one that includes a header not installed fails it).
install(FILES
  ${PROJECT_SOURCE_DIR}/gaplimit/gaplimit.h
  ${PROJECT_SOURCE_DIR}/gaplimit/combine.h
  ${PROJECT_SOURCE_DIR}/gaplimit/spectrum.h
  ${PROJECT_SOURCE_DIR}/gaplimit/sensitivity.h
  ${PROJECT_SOURCE_DIR}/gaplimit/dm.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/gaplimit)

# The tables, where Tables::standard() finds them.
install(FILES
  ${PROJECT_SOURCE_DIR}/data/CMaxf.txt
  ${PROJECT_SOURCE_DIR}/data/CMaxfLow.txt
  ${PROJECT_SOURCE_DIR}/data/CMaxflowNew.txt
  ${PROJECT_SOURCE_DIR}/data/y_vs_CLf.txt
  ${PROJECT_SOURCE_DIR}/data/CLtable.txt
  ${PROJECT_SOURCE_DIR}/data/CLtableNew.txt
  ${PROJECT_SOURCE_DIR}/data/ymintable.txt
  ${PROJECT_SOURCE_DIR}/data/manifest.json
  DESTINATION ${CMAKE_INSTALL_DATADIR}/gaplimit)

# find_package(gaplimit) and gaplimit::gaplimit.
install(EXPORT gaplimitTargets
  NAMESPACE gaplimit::
  DESTINATION ${GAPLIMIT_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/gaplimitConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/gaplimitConfig.cmake
  INSTALL_DESTINATION ${GAPLIMIT_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_DATADIR)
# 0.x: a new minor version may change the API.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/gaplimitConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/cmake/gaplimitConfig.cmake
  ${PROJECT_BINARY_DIR}/cmake/gaplimitConfigVersion.cmake
  DESTINATION ${GAPLIMIT_CMAKE_DIR})

# pkg-config: the prefix is found from the file's own place, so the file holds
# for any --prefix.
file(RELATIVE_PATH GAPLIMIT_PC_TO_PREFIX
     ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" GAPLIMIT_PC_TO_PREFIX "${GAPLIMIT_PC_TO_PREFIX}")
foreach(dir LIBDIR INCLUDEDIR DATADIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(GAPLIMIT_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(GAPLIMIT_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
# The library holds every layer: shared, an rpath to the installed library
# lets the program start from any prefix, also one outside the system's
# library path; static, it needs the threads and dl too.
if(GAPLIMIT_SHARED)
  set(GAPLIMIT_PC_LIBS "-Wl,-rpath,\${libdir} -lgaplimit")
else()
  set(GAPLIMIT_PC_LIBS "-lgaplimit -ldl -pthread")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/gaplimit.pc.in ${PROJECT_BINARY_DIR}/cmake/gaplimit.pc
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cmake/gaplimit.pc DESTINATION ${GAPLIMIT_PKGCONFIG_DIR})
