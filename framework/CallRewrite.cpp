#include "framework/CallRewrite.h"

#include <algorithm>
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

// Whether `word` stands at `pos` as a call: followed, after spaces and tabs
// only, by '('.
bool CallAt(std::string_view text, std::size_t pos, std::string_view word) {
    if (text.compare(pos, word.size(), word) != 0) return false;
    std::size_t next = pos + word.size();
    while (next < text.size() && (text[next] == ' ' || text[next] == '\t')) ++next;
    return next < text.size() && text[next] == '(';
}

}  // namespace

std::string RewriteGuardedCalls(std::string_view text) {
    // One pass that copies into a new string: replacing in place moved the
    // rest of the program text once per call found, which made an instance's
    // program assembly quadratic in its length. At most one rule can match at
    // a position ("log" needs '(' where "log2" has '2'), and a match ends
    // inside a word, so the next position cannot start one: the same result
    // as running the rules one after another.
    std::string result;
    result.reserve(text.size() + text.size() / 16);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const bool startsWord = pos == 0 || !IsWordChar(text[pos - 1]);
        const auto* rule =
            startsWord ? std::find_if(kRules.begin(), kRules.end(),
                                      [&](const auto& r) { return CallAt(text, pos, r.first); })
                       : kRules.end();
        if (rule != kRules.end()) {
            result += rule->second;
            pos += rule->first.size();
        } else {
            result += text[pos];
            ++pos;
        }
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
