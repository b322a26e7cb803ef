/*
 * Decodes one video stream from a file or capture device into bottom-up, straight-alpha RGBA
 * Images, pulling packets from the demuxer only when the decoder asks for more input. Open builds
 * an Impl holding the demuxer, decoder, scaler and one reusable frame and packet. Read alternates
 * between taking frames from the decoder and feeding it packets, and queues audio packets it meets
 * under a mutex so another thread can take them with TakeAudioPacket. Rewind and SeekBefore move
 * the demuxer, flush the decoder and empty the audio queue. ReadRestOfAudio reads the remaining
 * packets only for their sound and leaves the reader draining.
 */
#include "tools/kivfx/VideoReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>

namespace kivfx::tool {

using headless::Image;

// Lets PacketPtr release its packets through av_packet_free, which unreferences the data as well
// as freeing the struct.
void PacketDeleter::operator()(AVPacket* packet) const {
    av_packet_free(&packet);
}

std::string AvErrorText(int code) {
    // Zeroed so the returned text is terminated even when av_strerror writes nothing.
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof(buffer));
    return buffer;
}

namespace {

// The largest width or height Open accepts for the decoded pictures.
constexpr int kMaxSide = 16384;

}  // namespace

bool ParseRate(const std::string& text, Rational* out) {
    AVRational rate{0, 1};
    // Refuses empty text, text FFmpeg cannot parse, a zero or negative part and more than 1000
    // frames a second; "ntsc" parses to 30000/1001, about 29.97, and is kept.
    if (text.empty() || av_parse_video_rate(&rate, text.c_str()) < 0 || rate.num <= 0 ||
        rate.den <= 0 || av_q2d(rate) > 1000.0)
        return false;
    *out = {rate.num, rate.den};
    return true;
}

bool ParseTime(const std::string& text, double* seconds) {
    std::int64_t microseconds = 0;
    // The last argument makes FFmpeg read a duration rather than a date, so "1:30" gives
    // 90,000,000 microseconds, that is 90 s; a negative duration is refused.
    if (text.empty() || av_parse_time(&microseconds, text.c_str(), 1) < 0 || microseconds < 0)
        return false;
    *seconds = static_cast<double>(microseconds) / 1e6;
    return true;
}

void QuietFfmpegLogs() {
    static std::once_flag once;
    // Only the first call sets the level, even when several threads open readers and writers at
    // once.
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

struct VideoReader::Impl {
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Index into format->streams; every accessor uses it unchecked, so it is valid whenever Open
    // has returned a reader.
    int videoIndex = -1;
    // Stays -1 when audio was not asked for, the file has none, or DropAudio ran; Read then
    // discards audio packets like any other stream's.
    int audioIndex = -1;
    // Filled while decoding, emptied by the writer: a render decodes and
    // encodes on threads of their own.
    std::mutex audioLock;
    std::deque<PacketPtr> audio;

    void QueueAudio(const AVPacket* p) {
        const std::lock_guard<std::mutex> lock(audioLock);
        // The clone takes its own reference to the data, so the caller may unref the packet
        // straight after.
        audio.emplace_back(av_packet_clone(p));
    }
    void ClearAudio() {
        const std::lock_guard<std::mutex> lock(audioLock);
        audio.clear();
    }
    bool draining = false;  // the demuxer is done; the decoder gives what it holds
    // Pictures decoded since Open or Rewind (SeekBefore does not reset it); it numbers frames in
    // error messages and times pictures that carry no time stamp.
    std::int64_t frames = 0;
    // The pixel format of the latest decoded picture, which HasAlpha prefers over the decoder's
    // announced one.
    AVPixelFormat lastFormat = AV_PIX_FMT_NONE;
    std::string path;

    ~Impl() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }

    // Seconds from the stream's first time stamp: with start 1000, time base 1/1000 and a stamp of
    // 4000 it gives 3.0. Without a stamp the frame count over the rate is used, so frame 50 at 25
    // fps is 2.0 s, or 0 when no rate is known.
    double Seconds(std::int64_t timestamp) const {
        const AVStream* stream = format->streams[videoIndex];
        if (timestamp == AV_NOPTS_VALUE) {
            const AVRational rate =
                stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
            return rate.num > 0 ? static_cast<double>(frames) * av_q2d(av_inv_q(rate)) : 0.0;
        }
        const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        return static_cast<double>(timestamp - start) * av_q2d(stream->time_base);
    }

    bool Convert(Image* out, std::string* error) {
        const int width = frame->width, height = frame->height;
        const auto source = static_cast<AVPixelFormat>(frame->format);
        // Same size in and out, so only the pixel format changes; the cached context is reused
        // until a picture arrives with another size or format.
        scaler = sws_getCachedContext(scaler, width, height, source, width, height, AV_PIX_FMT_RGBA,
                                      SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                      nullptr, nullptr);
        if (scaler == nullptr) {
            *error = path + ": cannot convert " + av_get_pix_fmt_name(source) + " pictures to RGBA";
            return false;
        }
        // The matrix the stream says, else what files of its size use.
        int space = frame->colorspace;
        // An untagged or RGB-tagged matrix is guessed from the height: 720 lines and more get
        // BT.709, smaller pictures the library's default.
        if (space == AVCOL_SPC_UNSPECIFIED || space == AVCOL_SPC_RGB) {
            space = height >= 720 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
        }
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(source);
        const bool rgb = desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0;
        // Full range for RGB sources, for pictures tagged with JPEG range and for the yuvj
        // formats, which imply it.
        const int fullRange = rgb || frame->color_range == AVCOL_RANGE_JPEG ||
                              source == AV_PIX_FMT_YUVJ420P || source == AV_PIX_FMT_YUVJ422P ||
                              source == AV_PIX_FMT_YUVJ444P;
        const int* coefficients = sws_getCoefficients(space);
        // Source coefficients and range, then full-range RGBA out; brightness 0 and contrast and
        // saturation 1 << 16, which is 1.0 in 16.16 fixed point.
        sws_setColorspaceDetails(scaler, coefficients, fullRange, coefficients, 1, 0, 1 << 16,
                                 1 << 16);
        const int stride = width * 4;
        // The scaler writes rows top first, so it fills this buffer and the loop below turns it
        // over: with height 4, source row 0 becomes Image row 3.
        std::vector<std::uint8_t> topDown(static_cast<std::size_t>(stride) * height);
        std::uint8_t* planes[4] = {topDown.data(), nullptr, nullptr, nullptr};
        int strides[4] = {stride, 0, 0, 0};
        sws_scale(scaler, frame->data, frame->linesize, 0, height, planes, strides);
        out->width = width;
        out->height = height;
        out->premultiplied = false;
        out->pixels.resize(topDown.size());
        for (int y = 0; y < height; ++y) {
            std::memcpy(&out->pixels[static_cast<std::size_t>(height - 1 - y) * stride],
                        &topDown[static_cast<std::size_t>(y) * stride],
                        static_cast<std::size_t>(stride));
        }
        // Formats without alpha get every alpha byte set to 255, so the picture is opaque.
        if (desc == nullptr || (desc->flags & AV_PIX_FMT_FLAG_ALPHA) == 0) {
            // Some converters leave alpha undefined for sources without it.
            for (std::size_t i = 3; i < out->pixels.size(); i += 4) out->pixels[i] = 255;
        }
        return true;
    }
};

VideoReader::VideoReader() : impl_(std::make_unique<Impl>()) {}
VideoReader::~VideoReader() = default;

std::unique_ptr<VideoReader> VideoReader::Open(const std::string& path, const std::string& device,
                                               bool keepAudio, std::string* error) {
    QuietFfmpegLogs();
    std::unique_ptr<VideoReader> reader(new VideoReader());
    Impl& r = *reader->impl_;
    r.path = path;
    const AVInputFormat* inputFormat = nullptr;
    // device names an FFmpeg input format such as "v4l2"; devices are registered once per process
    // before the first lookup.
    if (!device.empty()) {
        static std::once_flag devices;
        std::call_once(devices, [] { avdevice_register_all(); });
        inputFormat = av_find_input_format(device.c_str());
        if (inputFormat == nullptr) {
            *error = "this FFmpeg has no " + device + " capture input";
            return nullptr;
        }
    }
    int status = avformat_open_input(&r.format, path.c_str(), inputFormat, nullptr);
    if (status < 0) {
        *error = "cannot read " + path + ": " + AvErrorText(status);
        return nullptr;
    }
    status = avformat_find_stream_info(r.format, nullptr);
    if (status < 0) {
        *error = "cannot read " + path + ": " + AvErrorText(status);
        return nullptr;
    }
    r.videoIndex = av_find_best_stream(r.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (r.videoIndex < 0) {
        *error = "cannot read " + path + ": it holds no video stream";
        return nullptr;
    }
    if (keepAudio) {
        // Passing the video index as related stream prefers audio that belongs with the chosen
        // video.
        r.audioIndex =
            av_find_best_stream(r.format, AVMEDIA_TYPE_AUDIO, -1, r.videoIndex, nullptr, 0);
        // Any error code from the search becomes -1, the one value the rest of the reader treats
        // as no audio.
        if (r.audioIndex < 0) r.audioIndex = -1;
    }
    AVStream* stream = r.format->streams[r.videoIndex];
    // FFmpeg's own VP9 decoder drops the alpha that WebM carries beside each
    // frame; libvpx's decodes it.
    const AVCodec* codec = nullptr;
    // VP9 and VP8 prefer the libvpx decoders; when this FFmpeg lacks them the generic lookup below
    // picks FFmpeg's own.
    if (stream->codecpar->codec_id == AV_CODEC_ID_VP9)
        codec = avcodec_find_decoder_by_name("libvpx-vp9");
    if (stream->codecpar->codec_id == AV_CODEC_ID_VP8)
        codec = avcodec_find_decoder_by_name("libvpx");
    if (codec == nullptr) codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr) {
        *error = "cannot read " + path + ": no decoder for its video codec (" +
                 avcodec_get_name(stream->codecpar->codec_id) + ")";
        return nullptr;
    }
    r.decoder = avcodec_alloc_context3(codec);
    if (r.decoder == nullptr || avcodec_parameters_to_context(r.decoder, stream->codecpar) < 0) {
        *error = "cannot read " + path + ": out of memory";
        return nullptr;
    }
    // Lets the decoder work out best_effort_timestamp in the stream's own units, which Seconds
    // converts.
    r.decoder->pkt_timebase = stream->time_base;
    status = avcodec_open2(r.decoder, codec, nullptr);
    if (status < 0) {
        *error = "cannot read " + path + ": the " + codec->name +
                 " decoder refused it: " + AvErrorText(status);
        return nullptr;
    }
    // A zero or negative size means the decoder did not learn one; sides above kMaxSide are
    // refused as well.
    if (r.decoder->width < 1 || r.decoder->height < 1 || r.decoder->width > kMaxSide ||
        r.decoder->height > kMaxSide) {
        *error = "cannot read " + path + ": unusable picture size " +
                 std::to_string(r.decoder->width) + "x" + std::to_string(r.decoder->height);
        return nullptr;
    }
    r.frame = av_frame_alloc();
    r.packet = av_packet_alloc();
    if (r.frame == nullptr || r.packet == nullptr) {
        *error = "out of memory";
        return nullptr;
    }
    // Each earlier return drops the reader, and ~Impl frees whatever had been allocated so far.
    return reader;
}

int VideoReader::Width() const {
    return impl_->decoder->width;
}

int VideoReader::Height() const {
    return impl_->decoder->height;
}

Rational VideoReader::TimeBase() const {
    const AVRational base = impl_->format->streams[impl_->videoIndex]->time_base;
    return {base.num, base.den};
}

std::int64_t VideoReader::FramesRead() const {
    return impl_->frames;
}

Rational VideoReader::FrameRate() const {
    const AVStream* stream = impl_->format->streams[impl_->videoIndex];
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
    // avg_frame_rate first, then r_frame_rate, else 0/1 as the header promises.
    if (rate.num <= 0 || rate.den <= 0) return {0, 1};
    return {rate.num, rate.den};
}

std::int64_t VideoReader::FrameCount() const {
    // nb_frames is 0 when the container does not record a count.
    return impl_->format->streams[impl_->videoIndex]->nb_frames;
}

bool VideoReader::HasAlpha() const {
    // Some decoders (libvpx's VP9) learn the format from the first frame.
    const AVPixelFormat format =
        impl_->lastFormat != AV_PIX_FMT_NONE ? impl_->lastFormat : impl_->decoder->pix_fmt;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    return desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
}

std::string VideoReader::CodecName() const {
    return impl_->decoder->codec->name;
}

VideoReader::Result VideoReader::Read(Image* out, double* seconds, std::string* error) {
    Impl& r = *impl_;
    for (;;) {
        // Takes a waiting picture first; EAGAIN means the decoder needs another packet, which the
        // rest of the loop reads and sends before trying again.
        int status = avcodec_receive_frame(r.decoder, r.frame);
        if (status == 0) {
            *seconds = r.Seconds(r.frame->best_effort_timestamp);
            r.lastFormat = static_cast<AVPixelFormat>(r.frame->format);
            const bool converted = r.Convert(out, error);
            av_frame_unref(r.frame);
            ++r.frames;
            return converted ? Result::kFrame : Result::kError;
        }
        if (status == AVERROR_EOF) return Result::kEnd;
        if (status != AVERROR(EAGAIN)) {
            *error = r.path + ": cannot decode frame " + std::to_string(r.frames) + ": " +
                     AvErrorText(status);
            return Result::kError;
        }
        // The null packet was already sent and the decoder still asks for input, so nothing more
        // will come.
        if (r.draining) return Result::kEnd;
        status = av_read_frame(r.format, r.packet);
        if (status == AVERROR_EOF) {
            r.draining = true;
            // A null packet puts the decoder into draining, so it gives out the pictures it still
            // holds until it returns AVERROR_EOF.
            avcodec_send_packet(r.decoder, nullptr);
            continue;
        }
        if (status < 0) {
            *error = r.path + ": cannot read past frame " + std::to_string(r.frames) + ": " +
                     AvErrorText(status);
            return Result::kError;
        }
        // Video packets go to the decoder, packets of the kept audio stream to the queue, and all
        // others are dropped.
        if (r.packet->stream_index == r.videoIndex) {
            status = avcodec_send_packet(r.decoder, r.packet);
            av_packet_unref(r.packet);
            // A damaged picture is an error, not a gap: a render must not
            // pass off a clip with frames missing as the whole.
            if (status < 0 && status != AVERROR(EAGAIN)) {
                *error = r.path + ": cannot decode frame " + std::to_string(r.frames) + ": " +
                         AvErrorText(status);
                return Result::kError;
            }
        } else if (r.packet->stream_index == r.audioIndex) {
            r.QueueAudio(r.packet);
            av_packet_unref(r.packet);
        } else {
            av_packet_unref(r.packet);
        }
    }
}

bool VideoReader::Rewind(std::string* error) {
    Impl& r = *impl_;
    // With AVSEEK_FLAG_BACKWARD, time stamp 0 lands on the key frame at or before the start; the
    // flush then drops pictures decoded before the seek, and clearing draining lets Read fetch
    // packets again.
    const int status = av_seek_frame(r.format, r.videoIndex, 0, AVSEEK_FLAG_BACKWARD);
    if (status < 0) {
        *error = r.path + ": cannot go back to the start: " + AvErrorText(status);
        return false;
    }
    avcodec_flush_buffers(r.decoder);
    r.draining = false;
    r.frames = 0;
    r.ClearAudio();
    return true;
}

bool VideoReader::ReadRestOfAudio(std::string* error) {
    Impl& r = *impl_;
    // Nothing to read when no audio is kept or the demuxer is already exhausted. Video packets
    // read here are discarded, and the reader is left draining, so a later Read gives kEnd.
    if (r.audioIndex < 0 || r.draining) return true;
    for (;;) {
        const int status = av_read_frame(r.format, r.packet);
        if (status == AVERROR_EOF) break;
        if (status < 0) {
            *error = r.path + ": cannot read its sound to the end: " + AvErrorText(status);
            return false;
        }
        if (r.packet->stream_index == r.audioIndex) r.QueueAudio(r.packet);
        av_packet_unref(r.packet);
    }
    r.draining = true;
    return true;
}

void VideoReader::DropAudio() {
    impl_->audioIndex = -1;
    impl_->ClearAudio();
}

double VideoReader::StartSeconds() const {
    const AVStream* stream = impl_->format->streams[impl_->videoIndex];
    return stream->start_time != AV_NOPTS_VALUE
               ? static_cast<double>(stream->start_time) * av_q2d(stream->time_base)
               : 0.0;
}

bool VideoReader::SeekBefore(double seconds, std::string* error) {
    Impl& r = *impl_;
    const AVStream* stream = r.format->streams[r.videoIndex];
    const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    // The time in stream ticks from the first picture: 2.5 s with time base 1/90000 and start 0
    // gives 225000.
    const std::int64_t target = start + std::llround(seconds / av_q2d(stream->time_base));
    const int status = av_seek_frame(r.format, r.videoIndex, target, AVSEEK_FLAG_BACKWARD);
    if (status < 0) {
        *error =
            r.path + ": cannot go to " + std::to_string(seconds) + " s: " + AvErrorText(status);
        return false;
    }
    avcodec_flush_buffers(r.decoder);
    r.draining = false;
    r.ClearAudio();
    return true;
}

const AVStream* VideoReader::AudioStream() const {
    return impl_->audioIndex >= 0 ? impl_->format->streams[impl_->audioIndex] : nullptr;
}

// Called from the writer's thread; returns null when the decoding side has queued nothing yet.
PacketPtr VideoReader::TakeAudioPacket() {
    const std::lock_guard<std::mutex> lock(impl_->audioLock);
    if (impl_->audio.empty()) return nullptr;
    PacketPtr packet = std::move(impl_->audio.front());
    impl_->audio.pop_front();
    return packet;
}

}  // namespace kivfx::tool
