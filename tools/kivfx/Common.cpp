/*
 * Helpers shared by the kivfx command: an error printer that returns an exit code, strict number
 * and size parsing, frame-number patterns and file-system checks. The three pattern functions all
 * go through ParsePattern. It splits a pattern into the text before and after its single %d, plus
 * the width and zero flag, so formatting and matching agree and printf is never handed user text.
 * ParseInt and ParseSize build on ParseDouble, so each rejects trailing text, out-of-range and
 * non-finite values the same way.
 */
#include "tools/kivfx/Common.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace kivfx::tool {

namespace fs = std::filesystem;

int Fail(const std::string& message, int code) {
    std::fprintf(stderr, "kivfx: %s\n", message.c_str());
    return code;
}

std::string FormatFloat(float value) {
    char buffer[32];
    // %g keeps six significant digits: 0.1f prints as 0.1, and 1234567 as 1.23457e+06.
    std::snprintf(buffer, sizeof(buffer), "%g", static_cast<double>(value));
    return buffer;
}

std::string Lower(std::string text) {
    // The cast to unsigned char is needed because std::tolower on a negative char is undefined.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool ParseDouble(const std::string& text, double* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    // errno is reset first because strtod only sets it on failure, so a stale ERANGE would reject
    // good input.
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // The whole string must be consumed, so "1.5x" fails. "inf" and "nan" parse but are refused by
    // isfinite. Leading whitespace is skipped by strtod.
    if (end == text.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(value))
        return false;
    *out = value;
    return true;
}

bool ParseInt(const std::string& text, int* out) {
    double value = 0.0;
    // Going through ParseDouble accepts "1e3" as 1000 and "2.0" as 2 but rejects "2.5". The 1e9
    // bound keeps the cast within int.
    if (!ParseDouble(text, &value) || value != std::floor(value) || std::fabs(value) > 1e9)
        return false;
    *out = static_cast<int>(value);
    return true;
}

bool ParseSize(const std::string& text, int* width, int* height) {
    // The text is split at the first x or X: "640x360" gives 640 and 360, while "640x" fails on
    // the empty height. width may already be written when the call returns false.
    const std::size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    return ParseInt(text.substr(0, x), width) && ParseInt(text.substr(x + 1), height) &&
           *width > 0 && *height > 0 && *width <= 16384 && *height <= 16384;
}

namespace {

// A frame-number pattern taken apart: the literal text around its one %d
// conversion (%% read as %), and the conversion's width and zero padding.
struct FramePattern {
    std::string prefix, suffix;
    int width = 0;
    bool zeroPad = false;
};

bool ParsePattern(const std::string& pattern, FramePattern* parsed, std::string* error) {
    FramePattern p;
    // Literal text and %% go to whichever side is current: prefix until the conversion, suffix
    // after it.
    std::string* side = &p.prefix;
    int conversions = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            *side += pattern[i];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            *side += '%';
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        if (j < pattern.size() && pattern[j] == '0') {
            p.zeroPad = true;
            ++j;
        }
        int width = 0;
        // Accumulation stops at three digits so long digit runs cannot overflow. The next
        // character then is not 'd', or the width exceeds 12, and the pattern fails.
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])) &&
               width < 100) {
            width = width * 10 + (pattern[j] - '0');
            ++j;
        }
        // "frame_%05d.png" gives prefix "frame_", zero padding, width 5 and suffix ".png". "%5.2f"
        // fails at the '.'.
        if (j >= pattern.size() || pattern[j] != 'd' || width > 12) {
            if (error != nullptr)
                *error =
                    "bad frame pattern '" + pattern + "': only %d, %04d and the like are allowed";
            return false;
        }
        p.width = width;
        side = &p.suffix;
        ++conversions;
        // i now points at the 'd', and the loop's ++i moves past it.
        i = j;
    }
    if (conversions != 1) {
        if (error != nullptr)
            *error = "bad frame pattern '" + pattern + "': it needs exactly one %d";
        return false;
    }
    *parsed = std::move(p);
    return true;
}

}  // namespace

bool FormatIndex(const std::string& pattern, int index, std::string* out, std::string* error) {
    FramePattern p;
    if (!ParsePattern(pattern, &p, error)) return false;
    std::string number = std::to_string(index);
    // Padding applies only when the number is shorter: with width 4, 7 becomes "0007", or "   7"
    // without the 0 flag. 12345 stays whole.
    if (static_cast<int>(number.size()) < p.width) {
        number.insert(0, static_cast<std::size_t>(p.width) - number.size(), p.zeroPad ? '0' : ' ');
    }
    *out = p.prefix + number + p.suffix;
    return true;
}

bool IsPattern(const std::string& text) {
    FramePattern p;
    return text.find('%') != std::string::npos && ParsePattern(text, &p, nullptr);
}

bool MatchesPattern(const std::string& patternName, const std::string& name) {
    FramePattern p;
    // The name must be longer than prefix plus suffix, so at least one character stands where the
    // number goes.
    if (!ParsePattern(patternName, &p, nullptr) ||
        name.size() <= p.prefix.size() + p.suffix.size() ||
        name.compare(0, p.prefix.size(), p.prefix) != 0 ||
        name.compare(name.size() - p.suffix.size(), p.suffix.size(), p.suffix) != 0)
        return false;
    const std::string number =
        name.substr(p.prefix.size(), name.size() - p.prefix.size() - p.suffix.size());
    // Digits and spaces are accepted, covering both paddings. The width is not checked, so
    // "frame_7.png" matches "frame_%04d.png".
    return number.find_first_not_of("0123456789 ") == std::string::npos;
}

bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code status;
    // Both checks are needed: equivalent returns false and sets status when either path is
    // missing.
    return fs::equivalent(a, b, status) && !status;
}

std::string UnusedPath(const std::string& path) {
    std::error_code status;
    // symlink_status counts a dangling link as taken.
    if (!fs::exists(fs::symlink_status(path, status))) return path;
    const fs::path target(path);
    // The loop runs until a free name is found: "out/look.json" becomes "out/look-2.json", then
    // "out/look-3.json".
    for (int n = 2;; ++n) {
        std::string name = target.stem().string();
        name += "-" + std::to_string(n);
        name += target.extension().string();
        const fs::path candidate = target.parent_path() / name;
        if (!fs::exists(fs::symlink_status(candidate, status))) return candidate.string();
    }
}

bool AskYesNo(const std::string& question) {
    // Both must be terminals so that a person sees the question and types the answer.
    if (isatty(STDIN_FILENO) != 1 || isatty(STDERR_FILENO) != 1) return false;
    std::fprintf(stderr, "kivfx: %s [y/N] ", question.c_str());
    std::fflush(stderr);
    char answer[16] = {};
    if (std::fgets(answer, sizeof(answer), stdin) == nullptr) return false;
    // Only the first character counts; an empty line or anything else means no.
    return answer[0] == 'y' || answer[0] == 'Y';
}

std::string ExecutableDirectory() {
    std::error_code error;
    // On Linux /proc/self/exe links to the running binary. If it cannot be read, the current
    // directory is used.
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) return ".";
    return self.parent_path().string();
}

bool PrepareDirectory(const fs::path& directory, std::string* error) {
    const fs::path dir = directory.empty() ? fs::path(".") : directory;
    std::error_code created, status;
    // The creation error is kept apart so the message gives the reason creation failed.
    fs::create_directories(dir, created);
    if (!fs::is_directory(dir, status)) {
        // The reason the folder could not be made (permission denied, a
        // file in the way), not that it is missing afterwards.
        *error = "cannot create the output directory " + dir.string() +
                 (created ? ": " + created.message() : ": a file of that name is in the way");
        return false;
    }
    // The process id in the name keeps concurrent runs from sharing a probe file.
    const fs::path probe = dir / (".kivfx-write-test-" + std::to_string(getpid()));
    std::FILE* file = std::fopen(probe.c_str(), "wb");
    // A failing fclose also counts, since buffered write errors can surface only there.
    if (file == nullptr || std::fputs("ok", file) < 0 || std::fclose(file) != 0) {
        *error =
            "cannot write to the output directory " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    // A failed removal is ignored and leaves the probe file behind.
    fs::remove(probe, status);
    return true;
}

}  // namespace kivfx::tool
