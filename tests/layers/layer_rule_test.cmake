# The layer check against a small tree of its own: a clean tree passes; a
# tree with an include of a higher layer, of the tests and of the program
# fails, naming each of those files with its include and nothing else.
#   cmake -DCHECK=cmake/LayerRule.cmake -DWORK=<scratch folder> -P layer_rule_test.cmake
function(write path text)
  file(WRITE ${WORK}/${path} "${text}\n")
endfunction()

function(run_check result output)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -P ${CHECK}
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result} ${code} PARENT_SCOPE)
  set(${output} "${out}${err}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
write(dimsekit/platform/thread.h "#include <pthread.h>")
write(dimsekit/model/vr.h "#include <cstdint>\n#include <dimsekit/platform/thread.h>")
write(dimsekit/net/socket.cpp "#include \"socket.h\"\n#include <dimsekit/net/pdu.h>\n#include <dimsekit/model/vr.h>")
run_check(code out)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "a tree that keeps the rule failed:\n${out}")
endif()

write(dimsekit/net/upward.h "#include <dimsekit/model/vr.h>\n#include <dimsekit/dimse/c_echo.h>")
write(dimsekit/coding/peeks.cpp "#include \"tests/support/bytes.h\"")
write(dimsekit/dimse/prints.cpp "  #  include \"tool/dump.h\"")
run_check(code out)
if(code EQUAL 0)
  message(FATAL_ERROR "a tree that breaks the rule passed:\n${out}")
endif()
foreach(expected
    "dimsekit/net/upward.h includes <dimsekit/dimse/c_echo.h>: net may include only platform, model, coding, net"
    "dimsekit/coding/peeks.cpp includes \"tests/support/bytes.h\""
    "dimsekit/dimse/prints.cpp includes \"tool/dump.h\""
    "broken 3 time")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the report does not say \"${expected}\":\n${out}")
  endif()
endforeach()
foreach(innocent "<dimsekit/model/vr.h>" "socket.cpp")
  string(FIND "${out}" "${innocent}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the report names ${innocent}, which keeps the rule:\n${out}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
