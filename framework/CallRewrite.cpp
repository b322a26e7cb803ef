#include "framework/CallRewrite.h"

#include <array>
#include <utility>

namespace kivfx {
namespace {

bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_';
}

std::string RewriteWord(std::string text, std::string_view word, std::string_view guarded) {
    std::size_t pos = 0;
    while ((pos = text.find(word, pos)) != std::string::npos) {
        const bool startsWord = pos == 0 || !IsWordChar(text[pos - 1]);
        std::size_t next = pos + word.size();
        while (next < text.size() && (text[next] == ' ' || text[next] == '\t')) ++next;
        const bool isCall = next < text.size() && text[next] == '(';
        if (startsWord && isCall) {
            text.replace(pos, word.size(), guarded);
            pos += guarded.size();
        } else {
            ++pos;
        }
    }
    return text;
}

}  // namespace

std::string RewriteGuardedCalls(std::string_view text) {
    // Every guarded name holds a capital letter, so no rule matches what an
    // earlier one inserted.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kRules{{
        {"smoothstep", "fxSmoothstep"},
        {"normalize", "fxNormalize"},
        {"sqrt", "fxSqrt"},
        {"pow", "fxPow"},
        {"atan", "fxAtan"},
        {"log2", "fxLog2"},
        {"log", "fxLog"},
    }};
    std::string result(text);
    for (const auto& [word, guarded] : kRules)
        result = RewriteWord(std::move(result), word, guarded);
    return result;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string result(text);
    if (from.empty()) return result;
    std::size_t pos = 0;
    while ((pos = result.find(from, pos)) != std::string::npos) {
        result.replace(pos, from.size(), to);
        pos += to.size();
    }
    return result;
}

}  // namespace kivfx
