// Turns calls of the GLSL built-ins that misbehave on edge inputs (NaN from
// pow of a negative base, sqrt of a negative number, a zero-length normalize,
// ...) into calls of their guarded versions.
#pragma once

#include <string>
#include <string_view>

namespace kivfx {

// Replaces a word only where it is a call: at the start of the text or after a
// character that is not a letter, digit, '.' or '_', and followed, after
// spaces and tabs only, by '('. Rules run one after another over the whole
// text: smoothstep, normalize, sqrt, pow, atan, log2, log (the result is the
// same as running them one after another over the whole text).
std::string RewriteGuardedCalls(std::string_view text);

// Every occurrence of `from` replaced by `to`, scanning on after each
// replacement.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace kivfx
