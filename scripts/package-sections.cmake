# SPDX-License-Identifier: MIT
# Run by cpack after the stripped programs are staged: removes the compiler's
# .comment and .note sections, which a Debian build leaves out too.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(file MATCHES "/usr/bin/[^/]+$" OR file MATCHES "/usr/libexec/vorn-erase/[^/]+$")
    execute_process(COMMAND objcopy --remove-section=.comment --remove-section=.note ${file}
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "objcopy failed on ${file}")
    endif()
  endif()
endforeach()
