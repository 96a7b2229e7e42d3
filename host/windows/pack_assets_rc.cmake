# Writes the Windows resource script that carries the page assets (one
# RCDATA resource each, after the executable's own resources of zoror.rc),
# the C++ table from asset key to resource number, and a depfile naming every
# packed file.
#   -DWEB_DIR=<web folder> -DRC=<out.rc> -DTABLE=<out.cpp> -DDEPFILE=<out.d> -DNAMES=<a;b;...>
cmake_minimum_required(VERSION 3.25)

set(resources "")
set(entries "")
set(deps "${WEB_DIR} ${WEB_DIR}/assets")
set(id 1000)
set(count 0)
foreach(name IN LISTS NAMES)
  set(file "${WEB_DIR}/${name}")
  if(NOT EXISTS "${file}")
    continue()
  endif()
  string(APPEND resources "${id} RCDATA \"${file}\"\n")
  string(APPEND entries "    {\"/${name}\", ${id}},\n")
  string(APPEND deps " ${file}")
  math(EXPR id "${id} + 1")
  math(EXPR count "${count} + 1")
endforeach()

file(WRITE "${RC}" "// Generated from the web folder; do not edit.
#include \"zoror.rc\"

${resources}")
file(WRITE "${TABLE}" "// Generated from the web folder; do not edit.
#include <cstddef>

namespace zoror::host {
struct AssetResource {
    const char* key;
    int id;
};
extern const AssetResource kAssetResources[] = {
${entries}    {nullptr, 0},
};
extern const std::size_t kAssetResourceCount = ${count};
}  // namespace zoror::host
")
file(WRITE "${DEPFILE}" "${RC}: ${deps}\n")
