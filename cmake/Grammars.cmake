# The tree-sitter runtime and the grammars, compiled from the C sources that npm pinned
# into node_modules (scripts/setup). Each grammar is one static library.
set(VZ_NODE_MODULES "${CMAKE_CURRENT_SOURCE_DIR}/node_modules")
set(VZ_TS_ROOT "${VZ_NODE_MODULES}/tree-sitter/vendor/tree-sitter/lib")
if(NOT EXISTS "${VZ_TS_ROOT}/src/lib.c")
  message(FATAL_ERROR "tree-sitter sources missing under node_modules: run scripts/setup")
endif()

# Generated parsers are large; optimise them whatever the build type, and keep them quiet.
set(VZ_GRAMMAR_C_FLAGS -O2 -g0 -w)

add_library(vz_tree_sitter STATIC "${VZ_TS_ROOT}/src/lib.c")
target_include_directories(vz_tree_sitter SYSTEM PUBLIC "${VZ_TS_ROOT}/include" PRIVATE "${VZ_TS_ROOT}/src")
target_compile_options(vz_tree_sitter PRIVATE -std=gnu11 ${VZ_GRAMMAR_C_FLAGS})
# The runtime's lib.c is itself one batch, and the grammars' parsers share their names.
set_target_properties(vz_tree_sitter PROPERTIES C_STANDARD 11 UNITY_BUILD OFF)
if(VZ_FUZZ)
  # The runtime is not what is fuzzed here: comparison tracing in it only slows every input.
  target_compile_options(vz_tree_sitter PRIVATE -fno-sanitize-coverage=trace-cmp)
endif()

find_program(VZ_PATCH patch REQUIRED)

# vz_add_grammar(name dir [INCLUDE include_root] [PATCH scanner_patch])
# A PATCH (under cmake/patches/) is applied to a copy of the pinned scanner.c in the build
# tree; node_modules stays as npm installed it.
function(vz_add_grammar name dir)
  cmake_parse_arguments(ARG "" "INCLUDE;PATCH" "" ${ARGN})
  set(src "${VZ_NODE_MODULES}/${dir}/src")
  set(files "${src}/parser.c")
  if(ARG_PATCH)
    set(patch_file "${CMAKE_CURRENT_SOURCE_DIR}/cmake/patches/${ARG_PATCH}")
    set(patched "${CMAKE_BINARY_DIR}/grammars/${name}/scanner.c")
    add_custom_command(
      OUTPUT "${patched}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/grammars/${name}"
      COMMAND ${VZ_PATCH} --quiet --force --output=${patched} "${src}/scanner.c" "${patch_file}"
      DEPENDS "${src}/scanner.c" "${patch_file}"
      COMMENT "Patching the ${name} scanner"
      VERBATIM)
    list(APPEND files "${patched}")
  elseif(EXISTS "${src}/scanner.c")
    list(APPEND files "${src}/scanner.c")
  endif()
  add_library(vz_grammar_${name} OBJECT ${files})
  set_target_properties(vz_grammar_${name} PROPERTIES UNITY_BUILD OFF)
  target_include_directories(vz_grammar_${name} PRIVATE "${src}")
  if(ARG_INCLUDE)
    target_include_directories(vz_grammar_${name} PRIVATE "${VZ_NODE_MODULES}/${ARG_INCLUDE}")
  endif()
  target_compile_options(vz_grammar_${name} PRIVATE -std=gnu11 ${VZ_GRAMMAR_C_FLAGS})
  set_property(GLOBAL APPEND PROPERTY VZ_GRAMMAR_OBJECTS $<TARGET_OBJECTS:vz_grammar_${name}>)
endfunction()

vz_add_grammar(python tree-sitter-python)
vz_add_grammar(javascript tree-sitter-javascript)
vz_add_grammar(typescript tree-sitter-typescript/typescript INCLUDE tree-sitter-typescript)
vz_add_grammar(tsx tree-sitter-typescript/tsx INCLUDE tree-sitter-typescript)
vz_add_grammar(java tree-sitter-java)
vz_add_grammar(go tree-sitter-go)
vz_add_grammar(c_sharp tree-sitter-c-sharp)
vz_add_grammar(rust tree-sitter-rust)
vz_add_grammar(ruby tree-sitter-ruby)
vz_add_grammar(php tree-sitter-php/php INCLUDE tree-sitter-php)
vz_add_grammar(sql @derekstride/tree-sitter-sql PATCH tree-sitter-sql-scanner.patch)
vz_add_grammar(json tree-sitter-json)
vz_add_grammar(yaml @tree-sitter-grammars/tree-sitter-yaml PATCH tree-sitter-yaml-scanner.patch)
vz_add_grammar(toml @tree-sitter-grammars/tree-sitter-toml)
vz_add_grammar(xml @tree-sitter-grammars/tree-sitter-xml/xml INCLUDE @tree-sitter-grammars/tree-sitter-xml)
vz_add_grammar(markdown @tree-sitter-grammars/tree-sitter-markdown/tree-sitter-markdown
               PATCH tree-sitter-markdown-scanner.patch)
vz_add_grammar(markdown_inline @tree-sitter-grammars/tree-sitter-markdown/tree-sitter-markdown-inline)

get_property(vz_grammar_objects GLOBAL PROPERTY VZ_GRAMMAR_OBJECTS)
add_library(vz_grammars STATIC ${vz_grammar_objects})
set_target_properties(vz_grammars PROPERTIES LINKER_LANGUAGE C)
target_link_libraries(vz_grammars PUBLIC vz_tree_sitter)
