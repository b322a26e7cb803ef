// What the benchmarks' command lines share: frame sizes as "WxH[,WxH...]",
// and the options --frames, --plugin and --sizes with their errors.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kivfx::bench {

struct Size {
    int width;
    int height;
};

// False (and sizes cleared or partial) on anything but positive WxH items.
inline bool ParseSizes(const std::string& text, std::vector<Size>* sizes) {
    sizes->clear();
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int width = 0, height = 0;
        if (std::sscanf(item.c_str(), "%dx%d", &width, &height) != 2 || width < 1 || height < 1)
            return false;
        sizes->push_back({width, height});
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return !sizes->empty();
}

enum class Option { kTaken, kOther, kBad };

// Takes arg with its value when it is --frames (a positive count), --plugin
// or --sizes; kOther leaves both to the caller. kBad has printed the error,
// prefixed with the tool's name.
inline Option TakeCommonOption(const char* tool, const std::string& arg, const std::string& value,
                               int* frames, std::string* pluginPath, std::vector<Size>* sizes) {
    if (arg == "--frames") {
        *frames = std::atoi(value.c_str());
        if (*frames < 1) {
            std::fprintf(stderr, "%s: --frames expects a positive number\n", tool);
            return Option::kBad;
        }
    } else if (arg == "--plugin") {
        *pluginPath = value;
    } else if (arg == "--sizes") {
        if (!ParseSizes(value, sizes)) {
            std::fprintf(stderr, "%s: --sizes expects WxH[,WxH...]\n", tool);
            return Option::kBad;
        }
    } else {
        return Option::kOther;
    }
    return Option::kTaken;
}

}  // namespace kivfx::bench
