# After the consumer project is built with add_subdirectory of the source
# tree: its program gives a limit, and its install rules install nothing
# (gaplimit adds none in another project).
# cmake -DCONSUMER_DIR=<the consumer's build dir> -P subproject_test.cmake
execute_process(COMMAND ${CONSUMER_DIR}/consumer RESULT_VARIABLE status OUTPUT_VARIABLE out
                WORKING_DIRECTORY ${CONSUMER_DIR})
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the consumer failed (${status}): ${out}")
endif()
message(STATUS "consumer: ${out}")
set(prefix ${CONSUMER_DIR}/install-check)
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${CONSUMER_DIR} --prefix ${prefix}
                RESULT_VARIABLE status OUTPUT_QUIET)
file(GLOB_RECURSE installed ${prefix}/*)
if(NOT status EQUAL 0 OR installed)
  message(FATAL_ERROR "the consumer's install (${status}) installed: ${installed}")
endif()
