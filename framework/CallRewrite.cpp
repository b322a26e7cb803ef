#include "framework/CallRewrite.h"

#include <array>
#include <utility>

namespace kivfx {
namespace {

bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_';
}

// Rules in the order they were written; every guarded name holds a capital
// letter, so none is itself a word another rule would match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kRules{{
    {"smoothstep", "fxSmoothstep"},
    {"normalize", "fxNormalize"},
    {"sqrt", "fxSqrt"},
    {"pow", "fxPow"},
    {"atan", "fxAtan"},
    {"log2", "fxLog2"},
    {"log", "fxLog"},
}};

// Whether the text after a word, from `end`, makes it a call: spaces and
// tabs only, then '('.
bool CallFollows(std::string_view text, std::size_t end) {
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
    return end < text.size() && text[end] == '(';
}

}  // namespace

std::string RewriteGuardedCalls(std::string_view text) {
    // One pass over the words, copied into a new string: replacing in place
    // moved the rest of the program text once per call found, which made an
    // instance's program assembly quadratic in its length. A rule's word is
    // followed by a space, a tab or '(', none of them word characters, so it
    // can only match a whole run of word characters; a run starts where the
    // character before is none, which is the rule's condition. The guarded
    // names match no rule, so the result is the one the rules give run one
    // after another.
    std::string result;
    result.reserve(text.size() + text.size() / 16);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = pos;
        while (end < text.size() && !IsWordChar(text[end])) ++end;
        result.append(text, pos, end - pos);
        pos = end;
        while (end < text.size() && IsWordChar(text[end])) ++end;
        const std::string_view word = text.substr(pos, end - pos);
        std::string_view replacement = word;
        for (const auto& [name, guarded] : kRules) {
            if (word == name && CallFollows(text, end)) replacement = guarded;
        }
        result += replacement;
        pos = end;
    }
    return result;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(text);
    std::string result;
    result.reserve(text.size());
    std::size_t done = 0;
    for (std::size_t pos = text.find(from); pos != std::string_view::npos;
         pos = text.find(from, done)) {
        result.append(text, done, pos - done);
        result += to;
        done = pos + from.size();
    }
    result.append(text, done);
    return result;
}

}  // namespace kivfx
