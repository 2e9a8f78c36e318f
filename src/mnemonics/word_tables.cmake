# Writes the C++ arrays of the seed-word lists from wordlists/<name>.txt (one
# word a line, UTF-8). Run at build time:
#   cmake -DWORDLIST_DIR=... -DOUTPUT=... -P word_tables.cmake
# Each list must hold exactly 1626 non-empty lines free of characters that a
# string literal would need to escape.

set(lists
  german:German english:English spanish:Spanish french:French italian:Italian
  dutch:Dutch portuguese:Portuguese russian:Russian japanese:Japanese
  chinese_simplified:Chinese_Simplified esperanto:Esperanto lojban:Lojban
  english_old:EnglishOld)

set(out "// Generated from src/mnemonics/wordlists by word_tables.cmake; do not edit.\n")
string(APPEND out "#include \"mnemonics/languages.h\"\n\nnamespace Language\n{\n")
foreach(entry IN LISTS lists)
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 file_name)
  list(GET parts 1 class_name)
  set(path "${WORDLIST_DIR}/${file_name}.txt")
  file(READ "${path}" text)
  if(text MATCHES "[\\\\\"\r\t;]|\\[|\\]|\n\n|^\n" OR NOT text MATCHES "\n$")
    message(FATAL_ERROR "${path}: a word list holds one plain word a line, each ended by a line break")
  endif()
  string(REGEX MATCHALL "\n" breaks "${text}")
  list(LENGTH breaks count)
  if(NOT count EQUAL 1626)
    message(FATAL_ERROR "${path}: ${count} words, not 1626")
  endif()
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" "\",\n    \"" body "${text}")
  string(APPEND out "  const char* const ${class_name}::words[1626] = {\n    \"${body}\",\n  };\n\n")
endforeach()
string(APPEND out "}\n")

# Rewrite only on change, so that an unchanged list rebuilds nothing.
set(existing "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" existing)
endif()
if(NOT existing STREQUAL out)
  file(WRITE "${OUTPUT}" "${out}")
endif()
