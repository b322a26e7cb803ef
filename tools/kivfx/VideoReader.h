// Decoding video with Debian's FFmpeg libraries: any file libavformat opens
// (mp4, mov, mkv, webm, ...) or a capture device (V4L2 through libavdevice),
// one picture at a time as 8-bit RGBA with the stream's alpha kept (ProRes
// 4444, QuickTime PNG and Animation, VP9 with alpha), with its time stamp.
// Audio packets met on the way are kept for a writer to copy through.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "headless/Image.h"

struct AVPacket;
struct AVStream;

namespace kivfx::tool {

struct PacketDeleter {
    void operator()(AVPacket* packet) const;
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

struct Rational {
    int num = 0;
    int den = 1;
    double Value() const { return den != 0 ? static_cast<double>(num) / den : 0.0; }
};

class VideoReader {
public:
    enum class Result { kFrame, kEnd, kError };

    // device: empty for a file; "v4l2" opens path as a capture device. With
    // keepAudio the first audio stream's packets are queued for
    // TakeAudioPacket. Null with a one-line *error naming the path when the
    // file cannot be opened, holds no video or no decoder reads it.
    static std::unique_ptr<VideoReader> Open(const std::string& path, const std::string& device,
                                             bool keepAudio, std::string* error);
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    int Width() const;
    int Height() const;
    // The stream's frame rate; 0/1 when the file does not say.
    Rational FrameRate() const;
    // The unit of the video's time stamps.
    Rational TimeBase() const;
    // Frames the container announces; 0 when it does not say.
    std::int64_t FrameCount() const;
    // Frames decoded since the start (or the last Rewind).
    std::int64_t FramesRead() const;
    // Whether the decoded pictures carry alpha (known for certain once a
    // frame has been read).
    bool HasAlpha() const;
    std::string CodecName() const;

    // The next picture (straight alpha, rows bottom-up like every Image) and
    // its time in seconds from the stream's start.
    Result Read(headless::Image* out, double* seconds, std::string* error);
    // Back to the first frame (a live window loops its clip).
    bool Rewind(std::string* error);
    // To the key frame at or before `seconds` (from the first picture); the
    // caller reads on to the picture it wants.
    bool SeekBefore(double seconds, std::string* error);

    // The audio stream whose packets are queued, null when there is none or
    // audio was not asked for (or dropped).
    const AVStream* AudioStream() const;
    PacketPtr TakeAudioPacket();
    // Reads to the end of the file for the audio after the last picture.
    bool ReadRestOfAudio(std::string* error);
    // Stops keeping audio (the output will not take it).
    void DropAudio();
    // Where the first picture is, in seconds of the container's clock: the
    // pictures' times count from there, and so must the sound's.
    double StartSeconds() const;

private:
    VideoReader();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A frame rate as ffmpeg takes it: 25, 29.97, 30000/1001 or a name (ntsc,
// pal, film); positive and at most 1000 frames a second.
bool ParseRate(const std::string& text, Rational* out);

// A time as ffmpeg takes it for -ss and -t: seconds (12.5) or
// [HH:]MM:SS[.m]; not negative.
bool ParseTime(const std::string& text, double* seconds);

// FFmpeg's text for an error code.
std::string AvErrorText(int code);

// FFmpeg and its encoders print their own diagnostics on standard error;
// kivfx reports what went wrong in one line of its own.
void QuietFfmpegLogs();

}  // namespace kivfx::tool
