# tovrel_count_cores(<var>): the cores this process may use (nproc counts only
# those a taskset allows), or the machine's where nproc does not answer. Read at
# configure time and again by ctest as it starts (tests/resources.cmake.in).
function(tovrel_count_cores var)
  execute_process(COMMAND nproc OUTPUT_VARIABLE _n OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _rc ERROR_QUIET)
  if(NOT _rc EQUAL 0 OR NOT _n MATCHES "^[0-9]+$")
    cmake_host_system_information(RESULT _n QUERY NUMBER_OF_LOGICAL_CORES)
  endif()
  set(${var} ${_n} PARENT_SCOPE)
endfunction()
