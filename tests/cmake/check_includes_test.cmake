# Runs cmake/check_includes.cmake on small trees built in a scratch folder
# and holds each case to its outcome and to the reason it prints:
#   cmake -DCHECK=<check_includes.cmake> -DWORK=<scratch folder> -P check_includes_test.cmake
#
# The base tree: low/ <- mid/ <- high/, and pages/ with a window, a kit and
# one page, each folder with its README's two lines. Each case adds or
# replaces one file and runs the check on the whole tree.

cmake_minimum_required(VERSION 3.25)

if(NOT CHECK OR NOT WORK)
  message(FATAL_ERROR "usage: cmake -DCHECK=<script> -DWORK=<dir> -P check_includes_test.cmake")
endif()

set(tree "${WORK}/tree")
set(folders "low;mid;high;pages")
set(failed_cases 0)

function(readme dir may must_not)
  file(WRITE "${tree}/${dir}/README.md"
    "# ${dir}/\n\nWhat the folder holds. Depends on: `low/`, used by `high/`.\n\nMay include: ${may}\nMust not include: ${must_not}\n")
endfunction()

function(source path)
  set(text "// ${path}\n#include <vector>\n")
  foreach(header IN LISTS ARGN)
    string(APPEND text "#include \"${header}\"\n")
  endforeach()
  file(WRITE "${tree}/${path}" "${text}")
endfunction()

function(base_tree)
  file(REMOVE_RECURSE "${tree}")
  readme(low "" "mid/ high/")
  source(low/l.h)
  source(low/plain/detail.h low/l.h)
  readme(low/own "" "")
  source(low/own/own.h)
  readme(mid "low/" "high/")
  source(mid/m.h low/l.h)
  readme(high "mid/ low/ pages/" "pages/window/")
  source(high/h.cpp mid/m.h pages/kit/k.h)
  readme(pages "low/" "high/")
  readme(pages/window "pages/kit/ pages/page/ low/" "high/")
  source(pages/window/main_form.h pages/page/p.h pages/kit/k.h)
  readme(pages/kit "low/" "pages/window/ pages/page/")
  source(pages/kit/k.h low/l.h)
  readme(pages/page "pages/kit/ low/" "pages/window/")
  source(pages/page/p.h pages/kit/k.h low/l.h)
endfunction()

# check_case(NAME <text> EXPECT pass|fail MESSAGE <fragment>
#            [SOURCE <path> <headers...>] [README <path> <text>])
function(check_case)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;EXPECT;MESSAGE" "SOURCE;README")
  base_tree()
  if(arg_SOURCE)
    source(${arg_SOURCE})
  endif()
  if(arg_README)
    list(GET arg_README 0 path)
    list(GET arg_README 1 text)
    file(WRITE "${tree}/${path}" "${text}")
  endif()
  execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DROOT=${tree}" "-DFOLDERS=${folders}" -P "${CHECK}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    set(outcome pass)
  else()
    set(outcome fail)
  endif()
  string(FIND "${out}" "${arg_MESSAGE}" at)
  if(NOT outcome STREQUAL arg_EXPECT OR at EQUAL -1)
    message("FAILED: ${arg_NAME}: expected ${arg_EXPECT} saying \"${arg_MESSAGE}\", got ${outcome}:\n${out}")
    math(EXPR n "${failed_cases} + 1")
    set(failed_cases ${n} PARENT_SCOPE)
  else()
    message("ok: ${arg_NAME}")
  endif()
endfunction()

check_case(NAME "the base tree holds" EXPECT pass MESSAGE "include rules hold")
check_case(NAME "an allowed folder" EXPECT pass MESSAGE "include rules hold"
  SOURCE high/extra.cpp low/l.h mid/m.h)
check_case(NAME "a sub-folder of an allowed folder" EXPECT pass MESSAGE "include rules hold"
  SOURCE high/extra.cpp pages/page/p.h)
check_case(NAME "its own folder and its sub-folder without a README" EXPECT pass MESSAGE "include rules hold"
  SOURCE low/extra.cpp low/l.h low/plain/detail.h)
check_case(NAME "a folder not allowed" EXPECT fail
  MESSAGE "mid/extra.cpp: includes pages/kit/k.h, but mid/README.md does not name its folder under \"May include:\""
  SOURCE mid/extra.cpp low/l.h pages/kit/k.h)
check_case(NAME "a forbidden folder" EXPECT fail
  MESSAGE "low/extra.cpp: includes high/h.cpp, but low/README.md forbids its folder"
  SOURCE low/extra.cpp high/h.cpp)
check_case(NAME "forbidden wins over an allowed parent folder" EXPECT fail
  MESSAGE "high/extra.cpp: includes pages/window/main_form.h, but high/README.md forbids its folder"
  SOURCE high/extra.cpp pages/window/main_form.h)
check_case(NAME "a sub-folder with a README is its own owner" EXPECT fail
  MESSAGE "pages/kit/extra.cpp: includes pages/page/p.h, but pages/kit/README.md forbids its folder"
  SOURCE pages/kit/extra.cpp pages/page/p.h)
check_case(NAME "the parent does not own a sub-folder with a README" EXPECT fail
  MESSAGE "low/extra.cpp: includes low/own/own.h, but low/README.md does not name its folder"
  SOURCE low/extra.cpp low/own/own.h)
check_case(NAME "a page includes the window's header" EXPECT fail
  MESSAGE "pages/kit/extra.cpp: includes the window's header pages/window/main_form.h"
  SOURCE pages/kit/extra.cpp pages/window/main_form.h)
check_case(NAME "a README without the forbidden line" EXPECT fail
  MESSAGE "mid/README.md: it must end with a \"May include:\" and a \"Must not include:\" line"
  README mid/README.md "# mid/\n\nMay include: low/\n")
check_case(NAME "a README whose lines are not at its end" EXPECT fail
  MESSAGE "mid/README.md: it must end with"
  README mid/README.md "# mid/\n\nMay include: low/\nMust not include: high/\n\nMore prose after the lines.\n")
check_case(NAME "a README of a folder without sources needs the lines too" EXPECT fail
  MESSAGE "pages/README.md: it must end with"
  README pages/README.md "# pages/\n\nDepends on: `low/`.\n")
check_case(NAME "a folder not written as name/" EXPECT fail
  MESSAGE "\"`low/`\" is not a folder written as name/"
  README mid/README.md "# mid/\n\nMay include: `low/`\nMust not include: high/\n")
check_case(NAME "a folder both allowed and forbidden" EXPECT fail
  MESSAGE "low/ is both allowed and forbidden"
  README mid/README.md "# mid/\n\nMay include: low/\nMust not include: high/ low/\n")
check_case(NAME "empty lists allow only the folder itself" EXPECT fail
  MESSAGE "low/own/x.cpp: includes low/l.h, but low/own/README.md does not name its folder"
  SOURCE low/own/x.cpp low/own/own.h low/l.h)

file(REMOVE_RECURSE "${tree}")
if(failed_cases GREATER 0)
  message(FATAL_ERROR "${failed_cases} case(s) failed")
endif()
