// Where rendered frames go: a PNG sequence (a folder or a numbered pattern)
// with a contact sheet, or a video file.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "headless/Image.h"
#include "tools/kivfx/VideoReader.h"

namespace kivfx::tool {

struct SinkRequest {
    std::string output;        // folder, pattern or video file name
    std::string contactSheet;  // empty: beside PNG frames; none for a video
    std::string codec;
    std::array<std::uint8_t, 3> background{0, 0, 0};
    int width = 0, height = 0;  // of the frames written
    Rational rate{24, 1};
    VideoReader* audioFrom = nullptr;  // copy this decoder's audio through
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Premultiplied frame `index` at `seconds`.
    virtual bool Write(const headless::Image& frame, int index, double seconds,
                       std::string* error) = 0;
    // Completes the output; *summary says what was written (and, when
    // interrupted, that it holds the frames done).
    virtual bool Finish(bool interrupted, std::string* summary, std::string* error) = 0;
    // After a failure: removes what would look complete; *summary says so.
    virtual void Abandon(std::string* summary) = 0;
};

// Checks everything it can (codec, container, size, writable folder) before
// a frame is rendered; null with *error, leaving nothing behind.
std::unique_ptr<FrameSink> OpenSink(const SinkRequest& request, std::string* error);

// "#rrggbb", "rrggbb" or a few names (black, white, grey, green, blue).
bool ParseColour(const std::string& text, std::array<std::uint8_t, 3>* out);

}  // namespace kivfx::tool
