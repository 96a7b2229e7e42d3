# Writes the assembly file that carries the page assets inside the executable,
# and a depfile naming every packed file, so the table is rebuilt whenever an
# asset changes or appears.
#   -DWEB_DIR=<web folder> -DOUT=<assets.S> -DDEPFILE=<assets.S.d> -DNAMES=<a;b;...>
cmake_minimum_required(VERSION 3.25)

set(records "")
set(blobs "")
set(keys "")
set(deps "${WEB_DIR} ${WEB_DIR}/assets")
set(count 0)
foreach(name IN LISTS NAMES)
  set(file "${WEB_DIR}/${name}")
  if(NOT EXISTS "${file}")
    continue()
  endif()
  string(APPEND keys "key_${count}: .asciz \"/${name}\"\n")
  string(APPEND blobs "  .balign 16\nblob_${count}:\n  .incbin \"${file}\"\nblob_${count}_end:\n")
  string(APPEND records "  .quad key_${count}, blob_${count}, blob_${count}_end - blob_${count}\n")
  string(APPEND deps " ${file}")
  math(EXPR count "${count} + 1")
endforeach()

file(WRITE "${OUT}" "/* Generated from the web folder; do not edit. */
  .section .rodata.zoror_asset_keys,\"a\"
${keys}
  .section .rodata.zoror_asset_blobs,\"a\"
${blobs}
  .section .data.rel.ro.zoror_asset_table,\"aw\"
  .balign 8
  .globl zoror_asset_table
zoror_asset_table:
${records}
  .globl zoror_asset_count
zoror_asset_count:
  .quad ${count}
  .section .note.GNU-stack,\"\",@progbits
")
file(WRITE "${DEPFILE}" "${OUT}: ${deps}\n")
