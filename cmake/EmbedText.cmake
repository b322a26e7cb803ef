# Turns a text file into a C++ function returning its contents:
#   std::string_view NAMESPACE::NAME();
# The text is split into raw-string pieces of a few kilobytes at line ends,
# because MSVC refuses single string literals above 16 KiB.
file(READ ${INPUT} text)
string(LENGTH "${text}" total)
set(pieces "")
set(start 0)
set(limit 3000)
while(start LESS total)
  math(EXPR remaining "${total} - ${start}")
  if(remaining GREATER limit)
    string(SUBSTRING "${text}" ${start} ${limit} window)
    string(FIND "${window}" "\n" cut REVERSE)
    if(cut LESS 1)
      set(cut ${limit})
    else()
      math(EXPR cut "${cut} + 1")
    endif()
  else()
    set(cut ${remaining})
  endif()
  string(SUBSTRING "${text}" ${start} ${cut} piece)
  string(APPEND pieces "    R\"kivglsl(${piece})kivglsl\",\n")
  math(EXPR start "${start} + ${cut}")
endwhile()
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; edit the .glsl file instead.
#include <string>
#include <string_view>

namespace ${NAMESPACE} {
std::string_view ${NAME}() {
    static const char* const pieces[] = {
${pieces}        nullptr};
    static const std::string text = [] {
        std::string joined;
        for (const char* const* p = pieces; *p != nullptr; ++p) joined += *p;
        return joined;
    }();
    return text;
}
}  // namespace ${NAMESPACE}
")
