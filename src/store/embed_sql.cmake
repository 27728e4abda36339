# Turns the SQL files of data/ into a C++ source, so that the server carries its schema and
# seed in the binary and does not depend on its working directory.
# Usage: cmake -DOUTPUT=<file.cpp> -DENTRIES="<function>=<path>;..." -P embed_sql.cmake
set(body "// Generated from data/*.sql by src/store/embed_sql.cmake. Do not edit.\n")
string(APPEND body "#include \"store/embedded_sql.h\"\n\nnamespace zum::store {\nnamespace {\n")
set(functions "")
foreach(entry IN LISTS ENTRIES)
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 function)
    list(GET parts 1 path)
    file(READ "${path}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR byte_count "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND body "const unsigned char k${function}[] = {\n    ${bytes}0x00};\n")
    string(APPEND functions "std::string_view ${function}() {\n"
        "    return {reinterpret_cast<const char*>(k${function}), ${byte_count}};\n}\n")
endforeach()
string(APPEND body "}  // namespace\n\n${functions}\n}  // namespace zum::store\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
