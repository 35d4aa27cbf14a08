# Writes a C++ source that embeds files byte for byte (no newline conversion), as
#   namespace <NS> { extern const EmbeddedFile kFiles[]; extern const std::size_t kFileCount; }
# Usage: cmake -DNS=... -DOUT=... -DFILES="a;b" -P embed-files.cmake
set(body "#include \"util/embedded.hpp\"\n\nnamespace ${NS} {\nnamespace {\n")
set(table "")
set(i 0)
foreach(f ${FILES})
  file(READ "${f}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  get_filename_component(name "${f}" NAME)
  string(APPEND body "const unsigned char k${i}[] = {${bytes}0};\n")
  string(APPEND table "    {\"${name}\", std::string_view(reinterpret_cast<const char*>(k${i}), ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()
if(i EQUAL 0)
  # An array cannot be empty; the count says there is nothing in it.
  set(table "    {\"\", \"\"},\n")
endif()
string(APPEND body "}  // namespace\n\nextern const util::EmbeddedFile kFiles[] = {\n${table}};\n")
string(APPEND body "extern const std::size_t kFileCount = ${i};\n\n}  // namespace ${NS}\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
