# Writes the manual pages of vekupdate from its own help (cmake -P):
# vekupdate.1.gz from "vekupdate --help" and vekupdate-<command>.1.gz from
# each "vekupdate <command> --help", with help2man.
#   -DTOOL=<vekupdate> -DHELP2MAN=<help2man> -DOUT=<folder> -DVERSION=<x.y.z>

foreach(var TOOL HELP2MAN OUT VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "VekManPages.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/wrappers ${OUT}/home)
# The help never depends on the machine: a private machine root keeps the
# build host's configuration and key file out of it.
set(ENV{VEK_PROGRAMDATA} ${OUT}/home)
set(ENV{TEMP} ${OUT}/home)
set(ENV{HOME} ${OUT}/home)
set(ENV{LC_ALL} C.UTF-8)

execute_process(COMMAND ${TOOL} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TOOL} --help failed (${rc})")
endif()

# The commands and their summaries: the lines of the "Subcommands:" block.
# (CMake lists split at ";": the summaries keep a "," there instead.)
string(REPLACE ";" "," help "${help}")
string(REPLACE "\n" ";" lines "${help}")
set(in_block OFF)
set(commands)
foreach(line IN LISTS lines)
  if(line STREQUAL "Subcommands:")
    set(in_block ON)
  elseif(in_block AND line MATCHES "^  ([a-z][a-z0-9-]*) +(.*)$")
    list(APPEND commands ${CMAKE_MATCH_1})
    set(summary_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  elseif(in_block)
    break()
  endif()
endforeach()
if(NOT commands)
  message(FATAL_ERROR "no commands found in the help of ${TOOL}")
endif()

function(vek_help2man program name page include)
  set(args --no-info --no-discard-stderr --version-string=${VERSION} --section=1 "--name=${name}"
           --output=${OUT}/${page}.1)
  if(include)
    list(APPEND args --include=${include})
  endif()
  execute_process(COMMAND ${HELP2MAN} ${args} ${program} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "help2man for ${page} failed: ${err}")
  endif()
  execute_process(COMMAND gzip -9nf ${OUT}/${page}.1 RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip of ${page}.1 failed")
  endif()
endfunction()

set(see_also)
foreach(command IN LISTS commands)
  # help2man names the page after the program it runs: a wrapper
  # "vekupdate-<command>" that runs "vekupdate <command>".
  set(wrapper ${OUT}/wrappers/vekupdate-${command})
  file(WRITE ${wrapper} "#!/bin/sh\nexec '${TOOL}' ${command} \"$@\"\n")
  file(CHMOD ${wrapper} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  file(WRITE ${OUT}/wrappers/${command}.h2m "[SEE ALSO]\n.BR vekupdate (1)\n")
  vek_help2man(${wrapper} "${summary_${command}}" vekupdate-${command} ${OUT}/wrappers/${command}.h2m)
  list(APPEND see_also ".BR vekupdate-${command} (1)")
endforeach()
list(JOIN see_also ",\n" see_also)
file(WRITE ${OUT}/wrappers/vekupdate.h2m "[SEE ALSO]\n${see_also}\n")
vek_help2man(${TOOL} "keep a vendor's products up to date" vekupdate ${OUT}/wrappers/vekupdate.h2m)

file(REMOVE_RECURSE ${OUT}/wrappers ${OUT}/home)
file(WRITE ${OUT}/stamp "")
