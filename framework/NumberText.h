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

// A GLSL int literal (also for a #define): plain digits, whatever the locale.
inline std::string GlslInt(int value) {
    std::array<char, 16> text{};
    const std::to_chars_result end = std::to_chars(text.data(), text.data() + text.size(), value);
    return {text.data(), end.ec == std::errc() ? end.ptr : text.data()};
}

// printf's "%<width>.<precision>f" in the C locale: right-aligned, padded
// with spaces, rounded as printf rounds.
inline std::string FixedText(double value, int width, int precision) {
    // The longest double in fixed notation has 309 integer digits.
    std::array<char, 400> text{};
    const std::to_chars_result end = std::to_chars(text.data(), text.data() + text.size(), value,
                                                   std::chars_format::fixed, precision);
    std::string number(text.data(), end.ec == std::errc() ? end.ptr : text.data());
    const auto columns = static_cast<std::size_t>(width > 0 ? width : 0);
    if (number.size() < columns) number.insert(0, columns - number.size(), ' ');
    return number;
}

}  // namespace kivfx
