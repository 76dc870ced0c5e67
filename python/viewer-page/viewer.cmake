# The viewer of `korvel view` in the Python package: its Python modules and
# its page (korvel/viewer/, korvel/viewer/static/), and uPlot, the page's one
# dependency, fetched by `npm ci` against the committed package-lock.json in
# the build tree and copied beside the page, so the package serves it with no
# network. Nothing from node_modules is in the sources.
find_program(KORVEL_NPM npm REQUIRED)

set(KORVEL_VIEWER_SRC ${CMAKE_CURRENT_SOURCE_DIR}/korvel/viewer)
set(KORVEL_VIEWER_OUT ${KORVEL_PYTHON_PACKAGE}/viewer)
set(KORVEL_VIEWER_NPM ${CMAKE_CURRENT_BINARY_DIR}/viewer-npm)
set(KORVEL_UPLOT_DIST ${KORVEL_VIEWER_NPM}/node_modules/uplot/dist)
# The npm step runs in this directory. The Makefile generators cd into a
# command's WORKING_DIRECTORY before its first COMMAND runs, so it has to
# exist before the build starts: it is made here, at configure time.
file(MAKE_DIRECTORY ${KORVEL_VIEWER_NPM})

file(GLOB KORVEL_VIEWER_SOURCES CONFIGURE_DEPENDS RELATIVE ${KORVEL_VIEWER_SRC}
  ${KORVEL_VIEWER_SRC}/*.py ${KORVEL_VIEWER_SRC}/static/*.html ${KORVEL_VIEWER_SRC}/static/*.js
  ${KORVEL_VIEWER_SRC}/static/*.css)
set(KORVEL_VIEWER_COPIES)
foreach(name ${KORVEL_VIEWER_SOURCES})
  add_custom_command(OUTPUT ${KORVEL_VIEWER_OUT}/${name}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${KORVEL_VIEWER_SRC}/${name} ${KORVEL_VIEWER_OUT}/${name}
    DEPENDS ${KORVEL_VIEWER_SRC}/${name})
  list(APPEND KORVEL_VIEWER_COPIES ${KORVEL_VIEWER_OUT}/${name})
endforeach()

add_custom_command(
  OUTPUT ${KORVEL_UPLOT_DIST}/uPlot.iife.min.js ${KORVEL_UPLOT_DIST}/uPlot.min.css
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/viewer-page/package.json
          ${CMAKE_CURRENT_SOURCE_DIR}/viewer-page/package-lock.json ${KORVEL_VIEWER_NPM}/
  COMMAND ${KORVEL_NPM} ci --ignore-scripts --no-audit --no-fund --loglevel=error
  COMMAND ${CMAKE_COMMAND} -E touch ${KORVEL_UPLOT_DIST}/uPlot.iife.min.js ${KORVEL_UPLOT_DIST}/uPlot.min.css
  WORKING_DIRECTORY ${KORVEL_VIEWER_NPM}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/viewer-page/package.json ${CMAKE_CURRENT_SOURCE_DIR}/viewer-page/package-lock.json
  COMMENT "npm ci: uPlot for the viewer's page")
foreach(name uPlot.iife.min.js uPlot.min.css)
  add_custom_command(OUTPUT ${KORVEL_VIEWER_OUT}/static/${name}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${KORVEL_UPLOT_DIST}/${name} ${KORVEL_VIEWER_OUT}/static/${name}
    DEPENDS ${KORVEL_UPLOT_DIST}/${name})
  list(APPEND KORVEL_VIEWER_COPIES ${KORVEL_VIEWER_OUT}/static/${name})
endforeach()
# uPlot's licence travels with it (not served: the server serves pages,
# scripts and styles only).
add_custom_command(OUTPUT ${KORVEL_VIEWER_OUT}/static/uPlot-LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${KORVEL_VIEWER_NPM}/node_modules/uplot/LICENSE
          ${KORVEL_VIEWER_OUT}/static/uPlot-LICENSE.txt
  DEPENDS ${KORVEL_UPLOT_DIST}/uPlot.iife.min.js)
list(APPEND KORVEL_VIEWER_COPIES ${KORVEL_VIEWER_OUT}/static/uPlot-LICENSE.txt)

add_custom_target(korvel_viewer ALL DEPENDS ${KORVEL_VIEWER_COPIES})
