// Numbers as text for program texts and files, always with a decimal point.
// printf and the iostreams follow the process's LC_NUMERIC, and a host sets
// that for its user (setlocale(LC_ALL, "") under a German, French or
// Brazilian locale gives "0,9"): a GLSL compiler then rejects the program and
// a reader of the log's fixed format misreads its lines. std::to_chars never
// looks at the locale.
#pragma once

#include <array>
#include <charconv>
#include <string>
#include <system_error>

namespace kivfx {

// A GLSL float literal that reads back as the very same float: the shortest
// text that round-trips, with ".0" added when that text is an integer (a
// large one would not even fit GLSL's int). For finite values; GLSL has no
// literal for the others.
inline std::string GlslFloat(float value) {
    std::array<char, 64> text{};
    const std::to_chars_result end = std::to_chars(text.data(), text.data() + text.size(), value);
    std::string literal(text.data(), end.ec == std::errc() ? end.ptr : text.data());
    if (literal.find_first_of(".e") == std::string::npos) literal += ".0";
    return literal;
}

}  // namespace kivfx
