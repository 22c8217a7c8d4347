# Writes the console's page files into a C++ source as byte arrays, so that
# the gateway serves them without files beside it.  Run by the build:
#   cmake -DDIR=web -DOUT=console_assets.cpp -P embed.cmake
# URL path, file, content type (each served as UTF-8).
set(assets "/|index.html|text/html" "/console.js|console.js|text/javascript"
           "/console.css|console.css|text/css")
set(body "")
set(table "")
set(i 0)
foreach(entry IN LISTS assets)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 path)
  list(GET parts 1 file)
  list(GET parts 2 type)
  file(READ "${DIR}/${file}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const unsigned char kAsset${i}[] = {${bytes}0};\n")
  string(APPEND table "      {\"${path}\", \"${type}; charset=utf-8\", kAsset${i}, ${size}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from web/ by embed.cmake; do not edit.\n#include \"console.h\"\n\nnamespace gw {\nnamespace {\n${body}}  // namespace\n\nconst std::vector<ConsoleAsset>& ConsoleAssets() {\n  static const std::vector<ConsoleAsset> assets = {\n${table}  };\n  return assets;\n}\n\n}  // namespace gw\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
