# The storage table generator against data files, one case per file: a well-formed file makes
# both row files, each malformed one fails with its message and makes none.
#   cmake -DGEN=<storage/gen_storage_tables.cmake> -DWORK=<scratch folder> -P <this file>

# Thirteen controller rows in look-up order: chipset 0x10001000 has a board row, then its
# any-board rows of two families; the other chipsets one row each.
set(rows "hba|0x10001000|0xB0011000|2|PN-1|Board row\nhba|0x10001000|0x00000000|2||Any board\n")
string(APPEND rows "hba|0x10001000|0x00000000|4||Any board, another family\n")
foreach(i RANGE 2 11)
  string(APPEND rows "hba|0x2000100${i}|0x00000000|4||Chipset ${i}\n")
endforeach()
set(drive "drive|MODEL|ALT|RQ|ZV\n")
string(REPEAT "a" 41 longModel)
string(REPEAT "p" 33 longPart)
string(REPEAT "${drive}" 84 tooManyDrives)
string(REPLACE "hba|0x20001002|0x00000000|4||Chipset 2\n" "" twelve "${rows}")

# Each case: <name>_text, the file, and <name>_error, what the failure says ("": the file passes).
set(names good afterAnyBoard sameFamilyTwice twelveRows longModel longPart tooManyDrives
    unknownLine badNumber)
set(good_text "# comment\n\n${rows}${drive}")
set(good_error "")
set(afterAnyBoard_text "${twelve}hba|0x10001000|0xB0021000|2||Board row never found\n")
set(afterAnyBoard_error "never found, after the any-board row of chipset 0x10001000")
set(sameFamilyTwice_text "${twelve}hba|0x10001000|0x00000000|6||Any board again\n")
set(sameFamilyTwice_error "never found, after the any-board row of chipset 0x10001000")
set(twelveRows_text "${twelve}")
set(twelveRows_error "12 hba rows, expected 13")
set(longModel_text "${rows}drive|${longModel}||RQ|ZV\n")
set(longModel_error "model longer than 40 characters")
set(longPart_text "${rows}drive|MODEL||RQ|${longPart}\n")
set(longPart_error "part number longer than 32 characters")
set(tooManyDrives_text "${rows}${tooManyDrives}")
set(tooManyDrives_error "84 drive rows, at most 83")
set(unknownLine_text "${rows}drive|MODEL|ALT|RQ\n")
set(unknownLine_error "unknown line: drive|MODEL|ALT|RQ")
set(badNumber_text "${rows}hba|10001000|0x0|2||No prefix\n")
set(badNumber_error "bad number in")

set(failures 0)
foreach(name IN LISTS names)
  set(dir ${WORK}/${name})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/in.txt "${${name}_text}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DIN=${dir}/in.txt -DHBA_OUT=${dir}/hba.inc
                          -DDRIVE_OUT=${dir}/drive.inc -P ${GEN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(expected "${${name}_error}")
  if(expected STREQUAL "")
    if(NOT rc EQUAL 0 OR NOT EXISTS ${dir}/hba.inc OR NOT EXISTS ${dir}/drive.inc)
      message(SEND_ERROR "${name}: the generator failed on a well-formed file:\n${out}")
      math(EXPR failures "${failures} + 1")
    endif()
  else()
    string(REGEX REPLACE "[ \t\n]+" " " out "${out}")  # the message as one line
    string(FIND "${out}" "${expected}" at)
    if(rc EQUAL 0 OR at EQUAL -1 OR EXISTS ${dir}/hba.inc)
      message(SEND_ERROR "${name}: expected a failure saying \"${expected}\", got ${rc}:\n${out}")
      math(EXPR failures "${failures} + 1")
    endif()
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} generator case(s) failed")
endif()
