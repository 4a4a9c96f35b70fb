# lark_library(NAME DIR): a static library of every .cpp directly in DIR and in
# DIR/linux (platform implementations), with the repository's src/ and the folder
# itself on the include path.
set(LARK_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor)

function(lark_warnings target)
  target_compile_options(${target} PRIVATE ${LARK_WARNINGS})
  if(LARK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(lark_library name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*/*.cpp)
  # GTK code is built only by src/frame.
  list(FILTER srcs EXCLUDE REGEX "/gtk/")
  if(NOT srcs)
    # A folder with no sources yet still gives a library others can link.
    set(stub ${CMAKE_BINARY_DIR}/stubs/${name}.cpp)
    file(WRITE ${stub} "// ${name} has no sources yet\n")
    set(srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/mobile/core/src)
  lark_warnings(${name})
endfunction()

# lark_test(NAME DIR LIBS...): one GoogleTest executable of every .cpp in tests/DIR.
function(lark_test name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  # Every test program runs with a data folder of its own (see the file).
  add_executable(${name} ${srcs} ${CMAKE_SOURCE_DIR}/tests/support/private_data_home.cpp)
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  lark_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "LARK_SOURCE_DIR=${CMAKE_SOURCE_DIR};LARK_SHARED_DIR=${CMAKE_SOURCE_DIR}/../shared")
endfunction()

# lark_embed_text(TARGET OUTPUT HEADER NAMESPACE NAME FILE [NAME FILE...]):
# compiles text files (FILE relative to the source tree) into TARGET, each
# returned by `std::string_view NAME()` declared in HEADER (a path under src/).
# Regenerated when a file changes.
function(lark_embed_text target output header namespace)
  if(NOT TARGET lark_embed_text_tool)
    add_executable(lark_embed_text_tool ${CMAKE_SOURCE_DIR}/cmake/embed_text.cpp)
    lark_warnings(lark_embed_text_tool)
  endif()
  set(out ${CMAKE_BINARY_DIR}/generated/${output})
  set(args)
  set(deps)
  set(rest ${ARGN})
  while(rest)
    list(POP_FRONT rest name file)
    list(APPEND args ${name} ${CMAKE_SOURCE_DIR}/${file})
    list(APPEND deps ${CMAKE_SOURCE_DIR}/${file})
  endwhile()
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)
  add_custom_command(
    OUTPUT ${out}
    COMMAND lark_embed_text_tool ${out} ${header} ${namespace} ${args}
    DEPENDS lark_embed_text_tool ${deps}
    COMMENT "Embedding ${output}"
    VERBATIM)
  # One long string literal per file.
  set_source_files_properties(${out} PROPERTIES COMPILE_OPTIONS "-Wno-overlength-strings")
  target_sources(${target} PRIVATE ${out})
endfunction()
