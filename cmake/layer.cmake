# The layers of cmake/layers.txt, the one list of what each layer may include:
# each line gives a layer, its target, its files and the layers it includes,
# and the targets link exactly those.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/layers.txt gaplimit_layer_lines REGEX "^[a-z]")
foreach(line IN LISTS gaplimit_layer_lines)
  if(NOT line MATCHES "^([a-z_]+) +([A-Za-z_-]+) +[^:]*:(.*)$")
    message(FATAL_ERROR "cmake/layers.txt: cannot read the line '${line}'")
  endif()
  set(gaplimit_layer ${CMAKE_MATCH_1})
  set_property(GLOBAL PROPERTY GAPLIMIT_LAYER_TARGET_${gaplimit_layer} ${CMAKE_MATCH_2})
  string(STRIP "${CMAKE_MATCH_3}" gaplimit_layer_deps)
  separate_arguments(gaplimit_layer_deps UNIX_COMMAND "${gaplimit_layer_deps}")
  set_property(GLOBAL PROPERTY GAPLIMIT_LAYER_DEPS_${gaplimit_layer} ${gaplimit_layer_deps})
  set_property(GLOBAL APPEND PROPERTY GAPLIMIT_LAYER_NAMES ${gaplimit_layer})
endforeach()

# gaplimit_link_layers(<target> <layer> [PUBLIC|PRIVATE]): <target> links the
# targets of the layers that <layer> includes (PUBLIC unless told otherwise).
function(gaplimit_link_layers target layer)
  set(scope PUBLIC)
  if(ARGC GREATER 2)
    set(scope ${ARGV2})
  endif()
  get_property(known GLOBAL PROPERTY GAPLIMIT_LAYER_NAMES)
  if(NOT layer IN_LIST known)
    message(FATAL_ERROR "gaplimit_link_layers: no layer '${layer}' in cmake/layers.txt")
  endif()
  get_property(deps GLOBAL PROPERTY GAPLIMIT_LAYER_DEPS_${layer})
  foreach(dep IN LISTS deps)
    get_property(dep_target GLOBAL PROPERTY GAPLIMIT_LAYER_TARGET_${dep})
    target_link_libraries(${target} ${scope} ${dep_target})
  endforeach()
endfunction()

# gaplimit_add_layer(<name> <sources...>): the library gaplimit_<name> of one
# layer of the library, as gaplimit::<name>, linked with the layers it
# includes. Its headers are included from the repository root in the build
# (they are not installed); it is position-independent and listed in the
# global property GAPLIMIT_LAYERS, since its objects also go into the library
# gaplimit (gaplimit::gaplimit). It is a static library where targets of this
# build link it (GAPLIMIT_LAYER_TYPE STATIC), else only a set of objects.
function(gaplimit_add_layer name)
  if(NOT DEFINED GAPLIMIT_LAYER_TYPE)
    set(GAPLIMIT_LAYER_TYPE STATIC)
  endif()
  add_library(gaplimit_${name} ${GAPLIMIT_LAYER_TYPE} ${ARGN})
  if(GAPLIMIT_LAYER_TYPE STREQUAL "STATIC")
    add_library(gaplimit::${name} ALIAS gaplimit_${name})
  endif()
  target_include_directories(gaplimit_${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  target_compile_features(gaplimit_${name} PUBLIC cxx_std_20)
  set_target_properties(gaplimit_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(gaplimit_${name} PRIVATE $<BUILD_INTERFACE:gaplimit::warnings>)
  gaplimit_link_layers(gaplimit_${name} ${name})
  set_property(GLOBAL APPEND PROPERTY GAPLIMIT_LAYERS gaplimit_${name})
endfunction()
