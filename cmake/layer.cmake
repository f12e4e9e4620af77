# gaplimit_add_layer(<name> <sources...>): the static library gaplimit_<name>
# of one library layer, as gaplimit::<name>. Its headers are included from the
# repository root in the build and from include/ once installed; it is
# position-independent, since the layers also go into the shared library
# gaplimit and the Python module.
function(gaplimit_add_layer name)
  add_library(gaplimit_${name} STATIC ${ARGN})
  add_library(gaplimit::${name} ALIAS gaplimit_${name})
  target_include_directories(gaplimit_${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                             $<INSTALL_INTERFACE:include>)
  set_target_properties(gaplimit_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(gaplimit_${name} PRIVATE gaplimit::warnings)
endfunction()
