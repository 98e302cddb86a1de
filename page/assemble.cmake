# Writes dist/index.html: the document with its style sheet and the two scripts put inline.
# Run from anywhere: cmake -P page/assemble.cmake
get_filename_component(page_dir "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)
get_filename_component(root_dir "${page_dir}/.." ABSOLUTE)
if(NOT DEFINED ZRA_DIST_DIR)
  set(ZRA_DIST_DIR "${root_dir}/dist")
endif()

# The player script, in this order; the files share one global scope.
set(player_files
  player/dom.js
  player/reader.js
  player/track_text.js
  player/engine.js
  player/meters.js
  player/sparks.js
  player/chorus.js
  player/view.js
  player/controls.js
  player/media_session.js
)

function(read_source rel out_var)
  file(READ "${page_dir}/${rel}" text)
  # Keep each file's last line apart from the next file's first one.
  if(NOT text MATCHES "\n$")
    string(APPEND text "\n")
  endif()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

file(READ "${page_dir}/index.html" doc)
read_source(style.css style)
set(player "")
foreach(f IN LISTS player_files)
  read_source(${f} text)
  string(APPEND player "${text}")
endforeach()
# The bridge script: loading from paths, then the presence pacing that ends its start.
read_source(bridge.js bridge)
read_source(presence.js presence)
string(APPEND bridge "${presence}")

foreach(part IN ITEMS style player bridge)
  string(FIND "${doc}" "/*@${part}*/\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "page/index.html lacks the /*@${part}*/ marker")
  endif()
  string(REPLACE "/*@${part}*/\n" "${${part}}" doc "${doc}")
endforeach()

foreach(script IN ITEMS player bridge)
  string(FIND "${${script}}" "</script" stray)
  if(NOT stray EQUAL -1)
    message(FATAL_ERROR "the ${script} script holds a closing script tag, which would end it early")
  endif()
endforeach()

file(MAKE_DIRECTORY "${ZRA_DIST_DIR}")
file(WRITE "${ZRA_DIST_DIR}/index.html.tmp" "${doc}")
file(RENAME "${ZRA_DIST_DIR}/index.html.tmp" "${ZRA_DIST_DIR}/index.html")
