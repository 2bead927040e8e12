# Fails when a public engine header brings nlohmann/json into the files that
# include it. Only the JSON sides of the engine, headers named *_json.h, and the
# private *_internal.h headers may include it; every other header under platform/
# must preprocess without it.
#
#   cmake -DCXX=<compiler> -DSOURCE_DIR=<repo> -DWORK_DIR=<dir> -P headers_without_json.cmake
foreach(var CXX SOURCE_DIR WORK_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "headers_without_json.cmake needs -D${var}=...")
  endif()
endforeach()

file(GLOB headers RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/platform/*/*.h")
list(FILTER headers EXCLUDE REGEX "_(json|internal)\\.h$")
list(LENGTH headers count)
if(count EQUAL 0)
  message(FATAL_ERROR "no headers found under ${SOURCE_DIR}/platform")
endif()

file(MAKE_DIRECTORY "${WORK_DIR}")

# The headers a translation unit including `includes` reads, system headers too.
function(dependencies_of out name includes)
  set(tu "${WORK_DIR}/${name}.cpp")
  set(text "")
  foreach(h IN LISTS includes)
    string(APPEND text "#include \"${h}\"\n")
  endforeach()
  file(WRITE "${tu}" "${text}")
  execute_process(
    COMMAND "${CXX}" -std=c++20 "-I${SOURCE_DIR}" -M "${tu}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE deps ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "preprocessing ${includes} failed:\n${err}")
  endif()
  set(${out} "${deps}" PARENT_SCOPE)
endfunction()

# One pass over every header at once; on a find, one per header to name them.
dependencies_of(all all_headers "${headers}")
if(NOT all MATCHES "nlohmann/")
  message(STATUS "${count} engine headers preprocess without nlohmann/json")
  return()
endif()
set(culprits "")
foreach(h IN LISTS headers)
  string(MAKE_C_IDENTIFIER "${h}" id)
  dependencies_of(deps "${id}" "${h}")
  if(deps MATCHES "nlohmann/")
    file(STRINGS "${SOURCE_DIR}/${h}" direct REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]nlohmann/")
    if(direct)
      list(APPEND culprits "${h} (includes it itself)")
    else()
      list(APPEND culprits "${h}")
    endif()
  endif()
endforeach()
list(JOIN culprits "\n  " named)
message(FATAL_ERROR "these engine headers include nlohmann/json (keep JSON in .cpp files or a *_json.h header):\n  ${named}")
