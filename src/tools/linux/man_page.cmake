# Makes a program's man page from its own help, so that the page never
# needs keeping in step by hand: cmake -P man_page.cmake with
#   PROGRAM   the built program, run for its help (and each command's)
#   NAME      the name the page is for (kdma_rw)
#   SUMMARY   the line of the NAME section after the dash
#   SECTIONS  a file of the sections the help has not: "[SECTION NAME]"
#             lines, each followed by its roff text, in the page's order;
#             [SYNOPSIS] and [DESCRIPTION] go before the help's options,
#             the rest after them
#   PREFIX    (optional) words run before the help's own: "--;perf" runs
#             PROGRAM -- perf --help
#   COMMANDS  ON: the help lists commands (under "Subcommands:" and
#             "Tests:"), each of whose help becomes a part of a COMMANDS
#             section
#   VERSION   the version on the page's foot
#   OUTPUT    the page to write
#
# The help is read as the programs print it: lines of a term and its text
# after two spaces or more (CLI11's and kdma_sim's options), a term and its
# text after one space where the term is an option (kdma_rw's), lines
# indented deeper than a term continuing its text, headings ending in a
# colon, and paragraphs.
cmake_minimum_required(VERSION 3.20)

foreach(variable PROGRAM NAME SUMMARY SECTIONS VERSION OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "man_page.cmake: ${variable} is not set")
  endif()
endforeach()

# Text as roff reads it: a backslash is the escape character, a line that
# begins with a dot or an apostrophe would be a request, and a hyphen in an
# option is a minus sign, which a search of the page must find.
function(roff_text text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  if(text MATCHES "^[.']")
    set(text "\\&${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(read_help out)
  execute_process(COMMAND ${PROGRAM} ${PREFIX} ${ARGN} --help OUTPUT_VARIABLE help
                  ERROR_VARIABLE help_error RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${ARGN} --help: status ${status}: ${help_error}")
  endif()
  # The program names itself by the path it was started from.
  string(REPLACE "${PROGRAM}" "${NAME}" help "${help}")
  set(${out} "${help}" PARENT_SCOPE)
endfunction()

# One help text as roff: entries (.TP), headings (.SS at the top level,
# bold lines within a command) and paragraphs.
function(help_roff help heading out)
  string(REPLACE ";" "\\;" help "${help}")
  string(REPLACE "\n" ";" lines "${help}")
  set(roff "")
  set(open "")  # what the last line left open: entry, para, or nothing
  set(entry_indent 0)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE " +$" "" line "${line}")
    if(line STREQUAL "")
      set(open "")
      continue()
    endif()
    string(STRIP "${line}" text)
    string(LENGTH "${line}" line_length)
    string(LENGTH "${text}" text_length)
    math(EXPR indent "${line_length} - ${text_length}")
    set(term "")
    set(body "")
    set(continued OFF)
    if(open STREQUAL "entry" AND indent GREATER entry_indent AND NOT text MATCHES "^-")
      set(continued ON)
    elseif(text MATCHES "^- ([A-Z]+) *: *(.*)$")
      # kdma_rw's operands: "- ADDR : text"
      set(term "${CMAKE_MATCH_1}")
      set(body "${CMAKE_MATCH_2}")
    elseif(indent GREATER 0 AND text MATCHES "^([^ ]+( [^ ]+)*)  +(.*)$")
      # a term (words one space apart), two spaces or more, its text
      set(term "${CMAKE_MATCH_1}")
      set(body "${CMAKE_MATCH_3}")
    elseif(indent GREATER 0 AND text MATCHES "^(-[-A-Za-z?/][^ ]*)( [A-Z][A-Z0-9_=:.,|]*[A-Z0-9])? (.*)$")
      # an option, one space, its text (a value's name in capitals goes
      # with the option where the help has one: --corrupt NODE=OFFSET:VALUE)
      set(term "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
      set(body "${CMAKE_MATCH_3}")
      if(indent GREATER 4)
        # kdma_rw's options, whose text follows one space: "-e C2H: open"
        string(REGEX MATCH "^[^ ]+" term "${text}")
        string(LENGTH "${term}" term_length)
        string(SUBSTRING "${text}" ${term_length} -1 body)
        string(STRIP "${body}" body)
      endif()
    elseif(indent GREATER 0 AND text MATCHES "^-")
      # an option alone, its text on the lines below
      set(term "${text}")
    endif()
    if(continued)
      roff_text("${text}" text)
      string(APPEND roff "${text}\n")
      continue()
    endif()
    if(NOT term STREQUAL "")
      roff_text("${term}" term)
      roff_text("${body}" body)
      string(APPEND roff ".TP\n.B ${term}\n")
      if(NOT body STREQUAL "")
        string(APPEND roff "${body}\n")
      endif()
      set(open "entry")
      set(entry_indent ${indent})
    elseif(indent EQUAL 0 AND text MATCHES ":$" AND NOT open STREQUAL "para")
      roff_text("${text}" text)
      if(heading STREQUAL "SS")
        string(APPEND roff ".SS ${text}\n")
      else()
        string(APPEND roff ".PP\n.B ${text}\n")
      endif()
      set(open "")
    else()
      set(usage_line OFF)
      if(text MATCHES "^${NAME} ")
        set(usage_line ON)
      endif()
      roff_text("${text}" text)
      if(open STREQUAL "para" AND usage_line)
        # the program's usage lines, one under the other
        string(APPEND roff ".br\n${text}\n")
      elseif(open STREQUAL "para")
        string(APPEND roff "${text}\n")
      else()
        string(APPEND roff ".PP\n${text}\n")
      endif()
      set(open "para")
    endif()
  endforeach()
  set(${out} "${roff}" PARENT_SCOPE)
endfunction()

# The sections file: [NAME] lines and their text.
file(READ "${SECTIONS}" sections_text)
string(REPLACE ";" "\\;" sections_text "${sections_text}")
string(REPLACE "\n" ";" section_lines "${sections_text}")
set(section_names "")
set(current "")
foreach(line IN LISTS section_lines)
  if(line MATCHES "^\\[([A-Z ]+)\\]$")
    set(current "${CMAKE_MATCH_1}")
    string(REPLACE " " "_" key "${current}")
    list(APPEND section_names "${current}")
    set(section_${key} "")
  elseif(NOT current STREQUAL "")
    string(APPEND section_${key} "${line}\n")
  endif()
endforeach()

string(TOUPPER "${NAME}" title)
set(page ".\\\" Made from ${NAME} --help at build time: change the program's help, not this page.\n")
string(APPEND page ".TH ${title} 1 \"\" \"${NAME} ${VERSION}\" \"User Commands\"\n")
roff_text("${NAME}" name_roff)
string(APPEND page ".SH NAME\n${name_roff} \\- ${SUMMARY}\n")
foreach(early SYNOPSIS DESCRIPTION)
  if(DEFINED section_${early})
    string(APPEND page ".SH ${early}\n${section_${early}}")
  endif()
endforeach()

read_help(help)
help_roff("${help}" SS help_page)
string(APPEND page ".SH OPTIONS\n${help_page}")

if(COMMANDS)
  # The commands the help lists: the first word of each line under its
  # Subcommands: and Tests: headings.
  string(REPLACE ";" "\\;" help_lines "${help}")
  string(REPLACE "\n" ";" help_lines "${help_lines}")
  set(commands "")
  set(listing OFF)
  foreach(line IN LISTS help_lines)
    if(line MATCHES "^(Subcommands|Tests):$")
      set(listing ON)
    elseif(line MATCHES "^[^ ]")
      set(listing OFF)
    elseif(listing AND line MATCHES "^  ([a-z][a-z0-9_-]*)")
      list(APPEND commands "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT commands)
    message(FATAL_ERROR "${PROGRAM} --help lists no commands")
  endif()
  string(APPEND page ".SH COMMANDS\n")
  foreach(command IN LISTS commands)
    read_help(command_help ${command})
    help_roff("${command_help}" B command_page)
    string(APPEND page ".SS ${command}\n${command_page}")
  endforeach()
endif()

foreach(section IN LISTS section_names)
  if(section STREQUAL "SYNOPSIS" OR section STREQUAL "DESCRIPTION")
    continue()
  endif()
  string(REPLACE " " "_" key "${section}")
  string(APPEND page ".SH ${section}\n${section_${key}}")
endforeach()

file(WRITE "${OUTPUT}" "${page}")
