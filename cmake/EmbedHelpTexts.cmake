# Run with cmake -P: turns the command help texts (one NAME.txt per command in
# HELP_DIR) into a C++ table, OUTPUT, that quillet-cli prints and makes its
# manual page from. The files are taken in name order.
file(GLOB texts ${HELP_DIR}/*.txt)
list(SORT texts)
set(body "// Made at build time from src/cli/help/*.txt; edit those files.\n")
string(APPEND body "#include \"cli/help_texts.h\"\n\nnamespace quillet::cli {\n\n")
string(APPEND body "const std::vector<THelpText>& HelpTexts() {\n  static const std::vector<THelpText> texts = {\n")
foreach(path ${texts})
  get_filename_component(name ${path} NAME_WE)
  file(READ ${path} text)
  if(text MATCHES "\\)qhelp\"")
    message(FATAL_ERROR "${path}: the text may not contain )qhelp\"")
  endif()
  string(APPEND body "      {\"${name}\", R\"qhelp(${text})qhelp\"},\n")
endforeach()
string(APPEND body "  };\n  return texts;\n}\n\n}  // namespace quillet::cli\n")
# Written only when it changed, so an unchanged text rebuilds nothing.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT "${old}" STREQUAL "${body}")
  file(WRITE ${OUTPUT} "${body}")
endif()
