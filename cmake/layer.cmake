# gaplimit_add_layer(<name> <sources...>): the static library gaplimit_<name>
# of one library layer, as gaplimit::<name>. Its headers are included from the
# repository root in the build and from include/ once installed; it is
# position-independent and listed in the global property GAPLIMIT_LAYERS,
# since every layer also goes into the shared library gaplimit and the Python
# module.
function(gaplimit_add_layer name)
  add_library(gaplimit_${name} STATIC ${ARGN})
  add_library(gaplimit::${name} ALIAS gaplimit_${name})
  target_include_directories(gaplimit_${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                             $<INSTALL_INTERFACE:include>)
  target_compile_features(gaplimit_${name} PUBLIC cxx_std_20)
  set_target_properties(gaplimit_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON
                        EXPORT_NAME ${name})
  target_link_libraries(gaplimit_${name} PRIVATE $<BUILD_INTERFACE:gaplimit::warnings>)
  set_property(GLOBAL APPEND PROPERTY GAPLIMIT_LAYERS gaplimit_${name})
endfunction()
