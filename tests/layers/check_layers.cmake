# Builds each upward probe and wants it refused because the header is not found; then builds
# the downward probe and wants it to succeed.
string(REPLACE "," ";" UP "${UP}")
foreach(target ${UP})
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    message(FATAL_ERROR "${target} built: a layer reaches a header of a layer above it")
  endif()
  if(NOT out MATCHES "No such file or directory|file not found")
    message(FATAL_ERROR "${target} failed, but not for the missing header:\n${out}")
  endif()
  message(STATUS "${target}: refused, as it should be")
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${DOWN}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${DOWN} did not build: a layer misses a header of a layer below it:\n${out}")
endif()
message(STATUS "${DOWN}: built")
