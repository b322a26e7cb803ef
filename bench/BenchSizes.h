// Frame sizes on the benchmarks' command lines: "WxH[,WxH...]".
#pragma once

#include <cstdio>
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

}  // namespace kivfx::bench
