# Runs corvane-cli with its standard streams redirected (to pipes, as a script would) and
# checks the exact bytes: UTF-8, every line ended by the platform's line end.
#
#   cmake -DCLI=<program> -DEMULATOR=<a|b|c or empty> -DLINE_END=LF|CRLF -DCASE=<name>
#         -DWORK_DIR=<dir> -P cli_output_check.cmake
#
# Cases: version (--version), argument (a command typed in several scripts, which must come
# back in the usage error as typed), bad_value (an option's value out of range: one line
# naming the option, exit 2), clashing_letter (a letter that means different things to
# Windows and Linux users: one line with the long option meant, exit 2), help (--help on
# standard output, exit 0).

string(REPLACE "|" ";" emulator "${EMULATOR}")
if(LINE_END STREQUAL "CRLF")
  set(le "\r\n")
else()
  set(le "\n")
endif()

if(CASE STREQUAL "version")
  set(args --version)
  set(expected_rc 0)
  set(expected_out "Corvane 0.8${le}")
  set(expected_err_start "")
elseif(CASE STREQUAL "argument")
  # Latin, Cyrillic, Han and a character beyond the basic plane.
  set(word "hé-дом-中文-😀")
  set(args "${word}")
  set(expected_rc 2)
  set(expected_out "")
  set(expected_err_start "corvane-cli: unknown command '${word}'${le}Usage: corvane-cli resolve ")
elseif(CASE STREQUAL "bad_value")
  set(args ping --count 0 host.example.test)
  set(expected_rc 2)
  set(expected_out "")
  set(expected_err_start "corvane-cli: --count: takes a whole number from 1 to 1000000${le}")
  set(expected_err_whole TRUE)
elseif(CASE STREQUAL "clashing_letter")
  set(args tracert -w 500 host.example.test)
  set(expected_rc 2)
  set(expected_out "")
  set(expected_err_start "corvane-cli: -w: not taken, since it means different things on Windows and Linux; use --timeout (in milliseconds)${le}")
  set(expected_err_whole TRUE)
elseif(CASE STREQUAL "help")
  set(args ping --help)
  set(expected_rc 0)
  set(expected_out_start "Usage: corvane-cli resolve ")
  set(expected_err_start "")
  set(expected_err_whole TRUE)
else()
  message(FATAL_ERROR "unknown CASE '${CASE}'")
endif()

# The streams go to files and are read back as hex: CMake's own text reading drops every
# carriage return, which would hide the very line ends checked here.
set(out_file "${WORK_DIR}/cli_${CASE}.out")
set(err_file "${WORK_DIR}/cli_${CASE}.err")
execute_process(COMMAND ${emulator} "${CLI}" ${args}
  RESULT_VARIABLE rc OUTPUT_FILE "${out_file}" ERROR_FILE "${err_file}")
file(READ "${out_file}" out HEX)
file(READ "${err_file}" err HEX)

string(HEX "${expected_out}" expected_out)
string(HEX "${expected_out_start}" expected_out_start)
string(HEX "${expected_err_start}" expected_err_start)

set(failures "")
if(NOT rc STREQUAL expected_rc)
  string(APPEND failures "exit status ${rc}, expected ${expected_rc}\n")
endif()
if(expected_out_start)
  string(LENGTH "${expected_out_start}" out_start_length)
  string(SUBSTRING "${out}" 0 ${out_start_length} out_start)
  if(NOT out_start STREQUAL expected_out_start)
    string(APPEND failures "standard output does not start as expected: ${expected_out_start}\n")
  endif()
elseif(NOT out STREQUAL expected_out)
  string(APPEND failures "standard output differs: ${expected_out} expected\n")
endif()
if(expected_err_whole AND NOT err STREQUAL expected_err_start)
  string(APPEND failures "standard error is more than expected: ${expected_err_start} expected\n")
endif()
string(LENGTH "${expected_err_start}" start_length)
string(SUBSTRING "${err}" 0 ${start_length} err_start)
if(NOT err_start STREQUAL expected_err_start)
  string(APPEND failures "standard error does not start as expected: ${expected_err_start}\n")
endif()
# Every line of both streams ends with the line end: no bare LF on Windows, no CR on Linux.
foreach(stream out err)
  string(REGEX REPLACE "(..)" " \\1" bytes "${${stream}}")
  if(le STREQUAL "\r\n")
    string(REPLACE " 0d 0a" "" rest "${bytes}")
  else()
    string(REPLACE " 0a" "" rest "${bytes}")
  endif()
  string(FIND "${rest}" " 0a" bare_lf)
  string(FIND "${rest}" " 0d" bare_cr)
  if(NOT bare_lf EQUAL -1 OR NOT bare_cr EQUAL -1)
    string(APPEND failures "standard ${stream} has a line end other than the platform's\n")
  endif()
  if(NOT bytes STREQUAL "" AND NOT bytes MATCHES " 0a$")
    string(APPEND failures "standard ${stream} does not end with a line end\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "corvane-cli ${args}:\n${failures}standard output (hex): ${out}\n"
                      "standard error (hex): ${err}")
endif()
