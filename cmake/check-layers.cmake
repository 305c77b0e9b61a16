# The layers, checked at build time: which project folders each folder's sources may
# include. Every target's include path is the repository root (all includes are written
# "protocol/crc.h"), so the compiler alone cannot refuse a wrong one; this does.
#   cmake -DSOURCE_DIR=<root> [-DSTAMP=<file>] -P check-layers.cmake
# A folder here may include its own files and those named after it; tests/ and bench/
# may include anything. dos/ sees its PC only through the contract,
# platform/pc_contract.h, which either PC implements. An include with a ".." component
# is refused everywhere, since it could reach round the table.
set(rules
  "protocol=protocol/"
  "containers=containers/ protocol/"
  "platform=platform/com_device.h platform/pc/parts.h platform/dos/parts.h platform/dos/inline_calls.h"
  "platform/pc=platform/pc/ platform/pc_contract.h platform/com_device.h platform/device_access.h platform/decimal_input.h platform/serial_latency.h"
  "platform/dos=platform/dos/ platform/pc_contract.h platform/decimal_input.h"
  "platform/mfc=platform/mfc/"
  "platform/wine=platform/wine/ platform/com_device.h platform/device_access.h platform/serial_latency.h"
  "dos=dos/ protocol/ containers/ platform/pc_contract.h"
  "windows=windows/ protocol/ containers/ platform/mfc/"
  "tools/a2client=tools/a2client/ protocol/ platform/serial_latency.h platform/device_access.h")
# An include whose first folder is one of these is the project's own.
set(project_folders protocol containers platform dos windows tools tests bench cmake)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check-layers: SOURCE_DIR not set")
endif()

set(faults "")
foreach(rule IN LISTS rules)
  string(REPLACE "=" ";" rule "${rule}")
  list(GET rule 0 folder)
  list(LENGTH rule n)
  set(allowed "")
  if(n GREATER 1)
    list(GET rule 1 allowed)
    separate_arguments(allowed UNIX_COMMAND "${allowed}")
  endif()
  set(patterns "")
  foreach(ext cpp h S rc inc)
    list(APPEND patterns "${SOURCE_DIR}/${folder}/*.${ext}")
  endforeach()
  # platform/ itself holds shared headers beside the platform folders, each its own rule.
  if(folder STREQUAL "platform")
    file(GLOB files ${patterns})
  else()
    file(GLOB_RECURSE files ${patterns})
  endif()
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "include[ \t]*[<\"]([^>\"]+)[>\"]")
        continue()
      endif()
      set(path "${CMAKE_MATCH_1}")
      file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
      if(path MATCHES "(^|/)\\.\\.(/|$)")
        string(APPEND faults "  ${shown}: ${path} (a path with ..)\n")
        continue()
      endif()
      if(NOT path MATCHES "^([^/]+)/")
        continue()
      endif()
      list(FIND project_folders "${CMAKE_MATCH_1}" ours)
      if(ours EQUAL -1)
        continue()
      endif()
      set(ok FALSE)
      foreach(prefix IN LISTS allowed)
        string(FIND "${path}" "${prefix}" at)
        if(at EQUAL 0)
          set(ok TRUE)
        endif()
      endforeach()
      if(NOT ok)
        string(APPEND faults "  ${shown}: ${path} (${folder}/ may include: ${allowed})\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "includes across the layers (see docs/architecture.md):\n${faults}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
