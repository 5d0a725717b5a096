# Writes the man page of the quarto tool from the tool's own help, so that the page never
# drifts from the program: the top-level `quarto --help` gives NAME, SYNOPSIS, COMMANDS,
# OPTIONS and each of its capitalised sections (DEVICE, EXIT STATUS, ...), `quarto --version`
# the footer, and `quarto COMMAND --help` of every listed command the COMMAND REFERENCE.
#   cmake -DQUARTO=path/to/quarto -DOUTPUT=quarto.1 -P QuartoManPage.cmake
foreach(var QUARTO OUTPUT)
  if(NOT ${var})
    message(FATAL_ERROR "QuartoManPage.cmake: ${var} is not set")
  endif()
endforeach()

function(run_quarto out)
  execute_process(COMMAND "${QUARTO}" ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "quarto ${ARGN} failed (${rc})")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Text as roff shown as it stands: backslashes escaped, lines that would read as requests
# guarded. Semicolons travel as @SEMI@ through CMake's lists and come back here.
function(as_roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  # (CMake's "^" also matches where the previous match ended: anchor on a newline instead.)
  string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" text "\n${text}")
  string(SUBSTRING "${text}" 1 -1 text)
  string(REPLACE "@SEMI@" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The lines of text as a CMake list (empty lines kept as a single space).
function(lines_of text out)
  string(REPLACE ";" "@SEMI@" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n\n" "\n \n" text "${text}")
  string(REPLACE "\n\n" "\n \n" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

run_quarto(top --help)
run_quarto(version --version)
string(STRIP "${version}" version)
lines_of("${top}" lines)

# Sections of the top-level help, in order: a capitalised line at column 0 starts one;
# CLI11's "Usage:", "Options:" and "Subcommands:" blocks are taken as SYNOPSIS (dropped:
# the tool's own SYNOPSIS says more), OPTIONS and COMMANDS.
set(sections "")
set(current "")
set(name "")
set(commands "")
foreach(line IN LISTS lines)
  if(name STREQUAL "")
    string(REPLACE " - " " \\- " name "${line}")
    continue()
  endif()
  if(line MATCHES "^[A-Z][A-Z -]*$")
    set(current "${line}")
  elseif(line MATCHES "^Usage:")
    set(current "")
  elseif(line STREQUAL "Options:")
    set(current "OPTIONS")
  elseif(line STREQUAL "Subcommands:")
    set(current "COMMANDS")
  elseif(NOT current STREQUAL "")
    if(current STREQUAL "COMMANDS" AND line MATCHES "^  ([a-z][a-z0-9-]*) ")
      list(APPEND commands "${CMAKE_MATCH_1}")
    endif()
    string(MAKE_C_IDENTIFIER "${current}" key)
    if(NOT DEFINED body_${key})
      list(APPEND sections "${current}")
      set(body_${key} "")
    endif()
    string(APPEND body_${key} "${line}\n")
  endif()
endforeach()

set(page ".TH QUARTO 1 \"\" \"${version}\" \"User Commands\"\n.SH NAME\n${name}\n")
foreach(section ${sections})
  string(MAKE_C_IDENTIFIER "${section}" key)
  string(REGEX REPLACE "^( \n)+" "" body "${body_${key}}")  # (anchored once: it matches only there)
  string(REGEX REPLACE "( \n)+$" "" body "${body}")
  string(REPLACE "\n  " "\n" body "\n${body}")  # the help indents by two
  string(SUBSTRING "${body}" 1 -1 body)
  as_roff("${body}" body)
  string(APPEND page ".SH \"${section}\"\n.nf\n${body}.fi\n")
endforeach()

string(APPEND page ".SH \"COMMAND REFERENCE\"\n")
foreach(command ${commands})
  run_quarto(help ${command} --help)
  string(REPLACE ";" "@SEMI@" help "${help}")
  as_roff("${help}" help)
  string(APPEND page ".SS \"quarto ${command}\"\n.nf\n${help}.fi\n")
endforeach()
string(APPEND page ".SH \"SEE ALSO\"\nThe README of the quarto sources: the C API (\\fIquarto.h\\fR, \\fBpkg\\-config quarto\\fR), the Windows module and the recording\\-set rules.\n")
file(WRITE "${OUTPUT}" "${page}")
