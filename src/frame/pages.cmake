# Builds the page (npm run build in ui/, output ui/dist) when its dependencies
# are installed, then packs the built files (or the stand-in page when there is
# no build) into the generated C++ table.
# A copy of the packed folder is kept in SNAPSHOT for the tests that compare the
# served files with their sources.
#   -DUI_DIR -DPLACEHOLDER_DIR -DOUT -DPACKER -DBUILD_UI -DSNAPSHOT
set(dist ${UI_DIR}/dist)
if(BUILD_UI AND EXISTS ${UI_DIR}/package.json AND EXISTS ${UI_DIR}/node_modules)
  find_program(NPM npm)
  if(NPM)
    message(STATUS "Building the page: npm run build in ${UI_DIR}")
    execute_process(COMMAND ${NPM} run build --silent
                    WORKING_DIRECTORY ${UI_DIR}
                    INPUT_FILE /dev/null
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "The page build failed (npm run build in ${UI_DIR}).")
    endif()
  endif()
endif()

if(EXISTS ${dist}/index.html)
  set(source ${dist})
  set(flag "")
else()
  message(STATUS "No built page in ${dist}: packing the stand-in page")
  set(source ${PLACEHOLDER_DIR})
  set(flag --placeholder)
endif()
execute_process(COMMAND ${PACKER} ${source} ${OUT} ${flag} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Packing the page files failed.")
endif()
file(REMOVE_RECURSE ${SNAPSHOT})
file(COPY ${source}/ DESTINATION ${SNAPSHOT})
