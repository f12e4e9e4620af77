# cmake --install <build> [--prefix P]: the library (with the layers' headers,
# the include tree gaplimit/...), the executables, the seven tables with their
# manifest under P/share/gaplimit, the CMake package gaplimitConfig.cmake with
# its version file, and P/lib/pkgconfig/gaplimit.pc.
include(CMakePackageConfigHelpers)

set(GAPLIMIT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/gaplimit)
set(GAPLIMIT_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The library: shared, one file that holds the layers; static, the layer
# libraries beside it.
if(GAPLIMIT_SHARED)
  set(GAPLIMIT_INSTALL_TARGETS gaplimit_shared)
else()
  set(GAPLIMIT_INSTALL_TARGETS gaplimit_api gaplimit_solver gaplimit_tables gaplimit_numerics
                               gaplimit_textio gaplimit_warnings)
endif()
install(TARGETS ${GAPLIMIT_INSTALL_TARGETS}
  EXPORT gaplimitTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The headers of the include tree; gaplimit/api/ holds the library's private
# ones, gaplimit/python/ (the module's sources) has none, and gaplimit/search/
# is the program's and the module's own, not installed.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/gaplimit/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/gaplimit
  FILES_MATCHING PATTERN "*.h"
  PATTERN "api" EXCLUDE
  PATTERN "python" EXCLUDE
  PATTERN "search" EXCLUDE)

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
# Shared, the library holds the layers; static, they follow it.
if(GAPLIMIT_SHARED)
  set(GAPLIMIT_PC_LIBS "-lgaplimit")
else()
  set(GAPLIMIT_PC_LIBS
      "-lgaplimit -lgaplimit_solver -lgaplimit_tables -lgaplimit_numerics -lgaplimit_textio -ldl -pthread")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/gaplimit.pc.in ${PROJECT_BINARY_DIR}/cmake/gaplimit.pc
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cmake/gaplimit.pc DESTINATION ${GAPLIMIT_PKGCONFIG_DIR})
