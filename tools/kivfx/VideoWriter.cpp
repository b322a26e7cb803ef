#include "tools/kivfx/VideoWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>

#include "tools/kivfx/Progress.h"

namespace kivfx::tool {

using headless::Image;
namespace fs = std::filesystem;

namespace {

std::string Extension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Encoders tried for a container, best first. ProRes 4444 is what editors
// take with alpha; VP9 is the web's codec with alpha; MP4 is for players,
// which expect H.264 in 4:2:0 and no alpha.
std::vector<const char*> DefaultEncoders(const std::string& ext) {
    if (ext == ".mov" || ext == ".mkv") return {"prores_ks", "qtrle", "png"};
    if (ext == ".webm") return {"libvpx-vp9"};
    if (ext == ".mp4" || ext == ".m4v") return {"libx264", "mpeg4"};
    return {};
}

bool HasAlpha(AVPixelFormat format) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    return desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
}

bool Supports(const AVCodec* codec, AVPixelFormat format) {
    if (codec->pix_fmts == nullptr) return false;
    for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
        if (*f == format) return true;
    }
    return false;
}

// The picture format: the alpha-keeping one where the codec has it, except
// H.264, whose 4:2:0 is what players decode.
AVPixelFormat ChoosePixelFormat(const AVCodec* codec) {
    const std::string name = codec->name;
    if (name == "prores_ks" && Supports(codec, AV_PIX_FMT_YUVA444P10LE))
        return AV_PIX_FMT_YUVA444P10LE;
    if (name == "libvpx-vp9" && Supports(codec, AV_PIX_FMT_YUVA420P)) return AV_PIX_FMT_YUVA420P;
    // Players decode H.264 and HEVC in 4:2:0 8-bit; libx265 would otherwise
    // pick 4:4:4, which most cannot play.
    if ((name == "libx264" || name == "libx265" || name == "mpeg4") &&
        Supports(codec, AV_PIX_FMT_YUV420P))
        return AV_PIX_FMT_YUV420P;
    if (codec->pix_fmts == nullptr) return AV_PIX_FMT_NONE;
    int loss = 0;
    return avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, AV_PIX_FMT_RGBA, 1, &loss);
}

std::string Hex(const std::array<std::uint8_t, 3>& colour) {
    char buffer[8];
    std::snprintf(buffer, sizeof(buffer), "#%02x%02x%02x", colour[0], colour[1], colour[2]);
    return buffer;
}

// The audio encoder for a container that cannot hold the input's audio as
// it is, as ffmpeg picks it: AAC for MP4 and MOV, Opus for WebM (libopus,
// else FFmpeg's own), else the container's default.
const AVCodec* AudioEncoderFor(const AVOutputFormat* container) {
    const std::string name = container->name;
    std::vector<const char*> names;
    if (name == "mp4" || name == "ipod" || name == "mov") names = {"aac"};
    if (name == "webm") names = {"libopus", "opus"};
    for (const char* encoder : names) {
        const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
        if (codec != nullptr) return codec;
    }
    return container->audio_codec != AV_CODEC_ID_NONE ? avcodec_find_encoder(container->audio_codec)
                                                      : nullptr;
}

// Decodes the input's audio and encodes it anew (resampled to what the
// encoder takes, in the encoder's frame size): for audio the container
// cannot hold as it is, such as PCM in MP4 or WebM.
struct AudioTranscoder {
    AVCodecContext* decoder = nullptr;
    AVCodecContext* encoder = nullptr;
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* decoded = nullptr;
    AVFrame* chunk = nullptr;
    AVPacket* packet = nullptr;
    std::int64_t nextPts = AV_NOPTS_VALUE;  // in samples at the encoder's rate
    std::string description;

    ~AudioTranscoder() {
        avcodec_free_context(&decoder);
        avcodec_free_context(&encoder);
        swr_free(&resampler);
        if (fifo != nullptr) av_audio_fifo_free(fifo);
        av_frame_free(&decoded);
        av_frame_free(&chunk);
        av_packet_free(&packet);
    }

    // Null with *error when the input's audio or the encoder cannot be set up.
    static std::unique_ptr<AudioTranscoder> Open(const AVStream* source, const AVCodec* codec,
                                                 bool globalHeader, std::string* error) {
        auto t = std::make_unique<AudioTranscoder>();
        const AVCodec* decoderCodec = avcodec_find_decoder(source->codecpar->codec_id);
        if (decoderCodec == nullptr) {
            *error = std::string("no decoder for its audio (") +
                     avcodec_get_name(source->codecpar->codec_id) + ")";
            return nullptr;
        }
        t->decoder = avcodec_alloc_context3(decoderCodec);
        t->encoder = avcodec_alloc_context3(codec);
        t->decoded = av_frame_alloc();
        t->chunk = av_frame_alloc();
        t->packet = av_packet_alloc();
        if (t->decoder == nullptr || t->encoder == nullptr || t->decoded == nullptr ||
            t->chunk == nullptr || t->packet == nullptr ||
            avcodec_parameters_to_context(t->decoder, source->codecpar) < 0) {
            *error = "out of memory";
            return nullptr;
        }
        t->decoder->pkt_timebase = source->time_base;
        int status = avcodec_open2(t->decoder, decoderCodec, nullptr);
        if (status < 0) {
            *error = "its audio does not decode: " + AvErrorText(status);
            return nullptr;
        }
        // The input's rate where the encoder takes it (Opus takes 48 kHz
        // and a few below), its channels up to stereo.
        int rate = t->decoder->sample_rate > 0 ? t->decoder->sample_rate : 48000;
        if (codec->supported_samplerates != nullptr) {
            bool supported = false;
            for (const int* r = codec->supported_samplerates; *r != 0; ++r) supported |= *r == rate;
            if (!supported) rate = 48000;
        }
        AVChannelLayout layout = AV_CHANNEL_LAYOUT_STEREO;
        if (t->decoder->ch_layout.nb_channels == 1) layout = AV_CHANNEL_LAYOUT_MONO;
        AVSampleFormat sampleFormat =
            codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
        t->encoder->sample_rate = rate;
        t->encoder->sample_fmt = sampleFormat;
        av_channel_layout_copy(&t->encoder->ch_layout, &layout);
        t->encoder->time_base = {1, rate};
        t->encoder->bit_rate = layout.nb_channels == 1 ? 96000 : 160000;
        if (globalHeader) t->encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // FFmpeg's own Opus encoder is marked experimental.
        t->encoder->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
        status = avcodec_open2(t->encoder, codec, nullptr);
        if (status < 0) {
            *error =
                std::string("the ") + codec->name + " encoder refused it: " + AvErrorText(status);
            return nullptr;
        }
        AVChannelLayout inputLayout{};
        if (t->decoder->ch_layout.nb_channels > 0) {
            av_channel_layout_copy(&inputLayout, &t->decoder->ch_layout);
        } else {
            av_channel_layout_default(&inputLayout, 2);
        }
        status = swr_alloc_set_opts2(&t->resampler, &t->encoder->ch_layout, sampleFormat, rate,
                                     &inputLayout, t->decoder->sample_fmt, t->decoder->sample_rate,
                                     0, nullptr);
        av_channel_layout_uninit(&inputLayout);
        if (status < 0 || swr_init(t->resampler) < 0) {
            *error = "its audio cannot be converted for " + std::string(codec->name);
            return nullptr;
        }
        t->fifo = av_audio_fifo_alloc(sampleFormat, layout.nb_channels, 4096);
        if (t->fifo == nullptr) {
            *error = "out of memory";
            return nullptr;
        }
        t->description = std::string(codec->name) + " from " + decoderCodec->name;
        return t;
    }

    // A packet of the input's audio, its time stamp already moved to the
    // output's origin; encoded packets go to `write`.
    template <typename Write>
    bool Add(const AVPacket* input, AVRational sourceBase, Write write, std::string* error) {
        int status = avcodec_send_packet(decoder, input);
        if (status < 0 && status != AVERROR_EOF) {
            *error = "its audio does not decode: " + AvErrorText(status);
            return false;
        }
        for (;;) {
            status = avcodec_receive_frame(decoder, decoded);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) break;
            if (status < 0) {
                *error = "its audio does not decode: " + AvErrorText(status);
                return false;
            }
            if (nextPts == AV_NOPTS_VALUE) {
                nextPts = decoded->pts == AV_NOPTS_VALUE
                              ? 0
                              : av_rescale_q(decoded->pts, sourceBase, encoder->time_base);
            }
            const bool converted = Convert(decoded->extended_data, decoded->nb_samples, error);
            av_frame_unref(decoded);
            if (!converted || !Encode(false, write, error)) return false;
        }
        // The end of the input: what the resampler holds, then the rest.
        if (input == nullptr) {
            if (!Convert(nullptr, 0, error)) return false;
            return Encode(true, write, error);
        }
        return true;
    }

    bool Convert(std::uint8_t** data, int samples, std::string* error) {
        const int room = swr_get_out_samples(resampler, samples);
        if (room <= 0) return true;
        std::uint8_t** out = nullptr;
        if (av_samples_alloc_array_and_samples(&out, nullptr, encoder->ch_layout.nb_channels, room,
                                               encoder->sample_fmt, 0) < 0) {
            *error = "out of memory";
            return false;
        }
        const int made =
            swr_convert(resampler, out, room, const_cast<const std::uint8_t**>(data), samples);
        const bool stored =
            made <= 0 || av_audio_fifo_write(fifo, reinterpret_cast<void**>(out), made) == made;
        av_freep(&out[0]);
        av_freep(&out);
        if (!stored) *error = "out of memory";
        return stored;
    }

    // Whole encoder frames from the FIFO; at the end the rest, then the
    // encoder's own tail.
    template <typename Write>
    bool Encode(bool end, Write write, std::string* error) {
        const int size = encoder->frame_size > 0 ? encoder->frame_size : 1024;
        while (av_audio_fifo_size(fifo) >= size || (end && av_audio_fifo_size(fifo) > 0)) {
            const int samples = std::min(size, av_audio_fifo_size(fifo));
            av_frame_unref(chunk);
            chunk->nb_samples = samples;
            chunk->format = encoder->sample_fmt;
            chunk->sample_rate = encoder->sample_rate;
            av_channel_layout_copy(&chunk->ch_layout, &encoder->ch_layout);
            if (av_frame_get_buffer(chunk, 0) < 0 ||
                av_audio_fifo_read(fifo, reinterpret_cast<void**>(chunk->data), samples) !=
                    samples) {
                *error = "out of memory";
                return false;
            }
            chunk->pts = nextPts == AV_NOPTS_VALUE ? 0 : nextPts;
            nextPts = chunk->pts + samples;
            if (!Send(chunk, write, error)) return false;
        }
        return !end || Send(nullptr, write, error);
    }

    template <typename Write>
    bool Send(const AVFrame* frame, Write write, std::string* error) {
        int status = avcodec_send_frame(encoder, frame);
        if (status < 0 && status != AVERROR_EOF) {
            *error = "audio encoding failed: " + AvErrorText(status);
            return false;
        }
        for (;;) {
            status = avcodec_receive_packet(encoder, packet);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
            if (status < 0) {
                *error = "audio encoding failed: " + AvErrorText(status);
                return false;
            }
            if (!write(packet, error)) return false;
        }
    }
};

// The encoder named, else the container's best (DefaultEncoders, then
// FFmpeg's default for it); null with *error when there is none or the
// container cannot hold it.
const AVCodec* ChooseEncoder(const VideoWriterOptions& options, const AVOutputFormat* container,
                             std::string* error) {
    const std::string& path = options.path;
    const AVCodec* codec = nullptr;
    if (!options.codec.empty()) {
        codec = avcodec_find_encoder_by_name(options.codec.c_str());
        if (codec == nullptr || codec->type != AVMEDIA_TYPE_VIDEO) {
            *error = "unknown codec '" + options.codec +
                     "': this FFmpeg has no video encoder of that name";
            return nullptr;
        }
    } else {
        for (const char* name : DefaultEncoders(Extension(path))) {
            codec = avcodec_find_encoder_by_name(name);
            if (codec != nullptr) break;
        }
        if (codec == nullptr && container->video_codec != AV_CODEC_ID_NONE)
            codec = avcodec_find_encoder(container->video_codec);
        if (codec == nullptr) {
            *error = "this FFmpeg has no video encoder for " + Extension(path) + " files";
            return nullptr;
        }
    }
    if (avformat_query_codec(container, codec->id, FF_COMPLIANCE_NORMAL) == 0) {
        *error = "the " + std::string(container->name) + " container cannot hold " + codec->name +
                 " video (" + path + ")";
        return nullptr;
    }
    return codec;
}

// The encoder's picture format (ChoosePixelFormat), checked against the
// size: AV_PIX_FMT_NONE with *error when it has none kivfx can make or it
// halves the colour of an odd side.
AVPixelFormat ChoosePictureFormat(const AVCodec* codec, int width, int height, std::string* error) {
    const AVPixelFormat pixels = ChoosePixelFormat(codec);
    if (pixels == AV_PIX_FMT_NONE) {
        *error = std::string("the ") + codec->name + " encoder takes no picture format kivfx has";
        return AV_PIX_FMT_NONE;
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pixels);
    if ((desc->log2_chroma_w > 0 && width % 2 != 0) ||
        (desc->log2_chroma_h > 0 && height % 2 != 0)) {
        *error = std::string(codec->name) + " stores colour at half resolution (" + desc->name +
                 ") and needs an even width and height, not " + std::to_string(width) + "x" +
                 std::to_string(height) + " (choose another --size or --codec)";
        return AV_PIX_FMT_NONE;
    }
    return pixels;
}

// The matrix players assume for untagged video of this height: BT.709 from
// 720 lines, BT.601 below.
bool HighDefinition(int height) {
    return height >= 720;
}

// YUV pictures are tagged with that matrix as well: some codecs (ProRes)
// do not carry the tag.
void TagColours(AVCodecContext* encoder, const AVPixFmtDescriptor* desc) {
    if ((desc->flags & AV_PIX_FMT_FLAG_RGB) != 0) return;
    const bool hd = HighDefinition(encoder->height);
    encoder->colorspace = hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    encoder->color_primaries = hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
    encoder->color_trc = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
    encoder->color_range = AVCOL_RANGE_MPEG;
}

// Each encoder's quality and speed settings; the caller frees them.
AVDictionary* EncoderSettings(const AVCodec* codec, AVCodecContext* encoder) {
    AVDictionary* settings = nullptr;
    const std::string name = codec->name;
    if (name == "prores_ks") {
        av_dict_set(&settings, "profile", "4444", 0);
        av_dict_set(&settings, "vendor", "apl0", 0);
    } else if (name == "libx264") {
        av_dict_set(&settings, "preset", "fast", 0);
        av_dict_set(&settings, "crf", "18", 0);
    } else if (name == "libvpx-vp9") {
        av_dict_set(&settings, "crf", "20", 0);
        av_dict_set(&settings, "b", "0", 0);
        av_dict_set(&settings, "deadline", "good", 0);
        av_dict_set(&settings, "cpu-used", "4", 0);
        av_dict_set(&settings, "row-mt", "1", 0);
    } else if (name == "libx265") {
        av_dict_set(&settings, "preset", "fast", 0);
        av_dict_set(&settings, "crf", "22", 0);
        av_dict_set(&settings, "x265-params", "log-level=error", 0);
    } else if (name == "mpeg4") {
        av_dict_set(&settings, "qscale", "3", 0);
        encoder->flags |= AV_CODEC_FLAG_QSCALE;
        encoder->global_quality = FF_QP2LAMBDA * 3;
    }
    return settings;
}

}  // namespace

struct VideoWriter::Impl {
    VideoWriterOptions options;
    std::string temporary;
    AVFormatContext* format = nullptr;
    AVCodecContext* encoder = nullptr;
    AVStream* video = nullptr;
    AVStream* audio = nullptr;
    AVRational audioSourceBase{1, 1};
    std::int64_t audioOffset = 0;                 // the input's time origin, in audioSourceBase
    std::unique_ptr<AudioTranscoder> transcoder;  // null: packets copied
    double audioEnd = -1.0;  // where the audio stops; below 0: with the pictures
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    bool alpha = false;
    std::string description;
    bool finished = false;
    int frames = 0;
    std::int64_t lastPts = -1;
    std::int64_t frameTicks = 1;  // one frame at the nominal rate, in encoder ticks
    double endSeconds = 0.0;      // where the last picture ends
    std::deque<PacketPtr> pendingAudio;
    std::string note;

    ~Impl() { Close(); }

    void Close() {
        transcoder.reset();
        sws_freeContext(scaler);
        scaler = nullptr;
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&encoder);
        if (format != nullptr) {
            if (format->pb != nullptr) avio_closep(&format->pb);
            avformat_free_context(format);
            format = nullptr;
        }
    }

    bool Drain(std::string* error) {
        for (;;) {
            const int status = avcodec_receive_packet(encoder, packet);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
            if (status < 0) {
                *error = options.path + ": encoding failed: " + AvErrorText(status);
                return false;
            }
            // A picture lasts until the next; the last one a frame at the
            // nominal rate (encoders that do not say).
            if (packet->duration <= 0) packet->duration = frameTicks;
            av_packet_rescale_ts(packet, encoder->time_base, video->time_base);
            packet->stream_index = video->index;
            const int written = av_interleaved_write_frame(format, packet);
            if (written < 0) {
                *error = options.path + ": cannot write: " + AvErrorText(written);
                return false;
            }
        }
    }

    double AudioSeconds(const AVPacket& p) const {
        const std::int64_t t = p.pts != AV_NOPTS_VALUE ? p.pts : p.dts;
        if (t == AV_NOPTS_VALUE) return 0.0;
        return static_cast<double>(t - audioOffset) * av_q2d(audioSourceBase);
    }

    bool WriteAudio(AVPacket* p, AVRational base, std::string* error) {
        av_packet_rescale_ts(p, base, audio->time_base);
        p->stream_index = audio->index;
        p->pos = -1;
        const int written = av_interleaved_write_frame(format, p);
        if (written < 0) {
            *error = options.path + ": cannot write audio: " + AvErrorText(written);
            return false;
        }
        return true;
    }

    // Audio up to `until` seconds goes into the file; what starts later
    // waits for its pictures.
    bool FlushAudio(double until, std::string* error) {
        while (!pendingAudio.empty() && AudioSeconds(*pendingAudio.front()) < until) {
            PacketPtr p = std::move(pendingAudio.front());
            pendingAudio.pop_front();
            // Sound that ends before the first picture (a render that
            // starts into its input) is not part of it.
            if (AudioSeconds(*p) + static_cast<double>(p->duration) * av_q2d(audioSourceBase) <=
                0.0)
                continue;
            // Counted from the same origin as the pictures.
            if (p->pts != AV_NOPTS_VALUE) p->pts -= audioOffset;
            if (p->dts != AV_NOPTS_VALUE) p->dts -= audioOffset;
            if (!transcoder) {
                if (!WriteAudio(p.get(), audioSourceBase, error)) return false;
                continue;
            }
            const AVRational base = transcoder->encoder->time_base;
            auto write = [this, base](AVPacket* encoded, std::string* e) {
                return WriteAudio(encoded, base, e);
            };
            if (!transcoder->Add(p.get(), audioSourceBase, write, error)) {
                *error = options.path + ": " + *error;
                return false;
            }
        }
        return true;
    }

    // The encoder's tail, once no more audio comes.
    bool EndAudio(std::string* error) {
        if (!transcoder) return true;
        const AVRational base = transcoder->encoder->time_base;
        auto write = [this, base](AVPacket* encoded, std::string* e) {
            return WriteAudio(encoded, base, e);
        };
        if (!transcoder->Add(nullptr, audioSourceBase, write, error)) {
            *error = options.path + ": " + *error;
            return false;
        }
        return true;
    }

    // The muxer, under the temporary name, and what the pictures need.
    bool Allocate(const AVOutputFormat* container, const AVCodec* codec, std::string* error) {
        // The temporary name keeps the extension last, so tools that look at
        // names still see what it is while it is being written. It is the
        // muxer's own name too: moving the index to the front reads it back.
        const fs::path target(options.path);
        temporary = (target.parent_path() / ("." + target.filename().string() + ".part")).string();
        if (avformat_alloc_output_context2(&format, container, nullptr, temporary.c_str()) < 0) {
            *error = "cannot set up " + options.path;
            return false;
        }
        encoder = avcodec_alloc_context3(codec);
        video = avformat_new_stream(format, nullptr);
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (encoder == nullptr || video == nullptr || frame == nullptr || packet == nullptr) {
            *error = "out of memory";
            return false;
        }
        return true;
    }

    // Size, picture format, time unit, colour tags and header placement.
    void ConfigureEncoder(const AVOutputFormat* container, const AVCodec* codec,
                          AVPixelFormat pixels) {
        const AVRational rate = Rate();
        encoder->width = options.width;
        encoder->height = options.height;
        encoder->pix_fmt = pixels;
        // The input's own time unit keeps a variable frame rate as it was;
        // MPEG-4 part 2 takes no unit finer than 1/65535 s.
        AVRational base = av_inv_q(rate);
        if (options.timeBase.num > 0 && options.timeBase.den > 0 &&
            (codec->id != AV_CODEC_ID_MPEG4 || options.timeBase.den <= 65535))
            base = {options.timeBase.num, options.timeBase.den};
        encoder->time_base = base;
        frameTicks = std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), base));
        encoder->framerate = rate;
        encoder->sample_aspect_ratio = {1, 1};
        TagColours(encoder, av_pix_fmt_desc_get(pixels));
        if ((container->flags & AVFMT_GLOBALHEADER) != 0)
            encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }

    // Opens the encoder with its settings and describes the video stream
    // from it.
    bool OpenEncoder(const AVOutputFormat* container, const AVCodec* codec, std::string* error) {
        AVDictionary* settings = EncoderSettings(codec, encoder);
        const int status = avcodec_open2(encoder, codec, &settings);
        av_dict_free(&settings);
        if (status < 0) {
            *error = std::string("the ") + codec->name + " encoder refused " +
                     std::to_string(options.width) + "x" + std::to_string(options.height) + " " +
                     av_get_pix_fmt_name(encoder->pix_fmt) + ": " + AvErrorText(status);
            return false;
        }
        avcodec_parameters_from_context(video->codecpar, encoder);
        // Apple's players take HEVC in MP4 and MOV only under the hvc1 tag.
        if (codec->id == AV_CODEC_ID_HEVC &&
            (std::string(container->name) == "mp4" || std::string(container->name) == "mov"))
            video->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
        video->time_base = encoder->time_base;
        video->avg_frame_rate = Rate();
        return true;
    }

    // The nominal frame rate, never 0 on either side.
    AVRational Rate() const {
        return {std::max(1, options.rate.num), std::max(1, options.rate.den)};
    }

    void AddNote(const std::string& text) {
        if (!note.empty()) note += "; ";
        note += text;
    }

    // The input's audio, copied when the container holds its codec, else
    // encoded anew, as ffmpeg does, in what the container holds; left out
    // with a note when it cannot be.
    bool AddAudioStream(const AVOutputFormat* container, std::string* error) {
        const AVStream* source = options.audio;
        audioSourceBase = source->time_base;
        audioOffset = std::llround(options.audioOffset / av_q2d(source->time_base));
        if (avformat_query_codec(container, source->codecpar->codec_id, FF_COMPLIANCE_NORMAL) == 1)
            return CopyAudio(error);
        const std::string held =
            std::string("audio (") + avcodec_get_name(source->codecpar->codec_id) + ")";
        std::string why = "no audio encoder for it";
        const AVCodec* audioCodec = AudioEncoderFor(container);
        if (audioCodec != nullptr)
            transcoder = AudioTranscoder::Open(source, audioCodec,
                                               (container->flags & AVFMT_GLOBALHEADER) != 0, &why);
        if (!transcoder) {
            AddNote(held + " left out: " + container->name + " cannot hold it and " + why);
            return true;
        }
        audio = avformat_new_stream(format, nullptr);
        if (audio == nullptr ||
            avcodec_parameters_from_context(audio->codecpar, transcoder->encoder) < 0) {
            *error = "out of memory";
            return false;
        }
        audio->time_base = transcoder->encoder->time_base;
        AddNote(held + " encoded as " + transcoder->encoder->codec->name + ": " + container->name +
                " cannot hold it as it is");
        return true;
    }

    bool CopyAudio(std::string* error) {
        audio = avformat_new_stream(format, nullptr);
        if (audio == nullptr ||
            avcodec_parameters_copy(audio->codecpar, options.audio->codecpar) < 0) {
            *error = "out of memory";
            return false;
        }
        audio->codecpar->codec_tag = 0;
        audio->time_base = options.audio->time_base;
        return true;
    }

    // Creates the temporary file (a second Ctrl-C removes it) and writes
    // the container's header.
    bool StartFile(const AVOutputFormat* container, std::string* error) {
        int status = avio_open(&format->pb, temporary.c_str(), AVIO_FLAG_WRITE);
        if (status < 0) {
            *error = "cannot write " + options.path + ": " + AvErrorText(status);
            return false;
        }
        RemoveOnSecondInterrupt(temporary);
        // MP4 with its index at the front, as players and browsers stream it.
        AVDictionary* muxing = nullptr;
        if (std::string(container->name) == "mp4" || std::string(container->name) == "ipod")
            av_dict_set(&muxing, "movflags", "+faststart", 0);
        status = avformat_write_header(format, &muxing);
        av_dict_free(&muxing);
        if (status < 0) {
            *error = "cannot write " + options.path + ": " + AvErrorText(status);
            return false;
        }
        return true;
    }

    // The encoder's picture and the conversion from RGBA into it, with the
    // matrix the colours are tagged with.
    bool PrepareConversion(AVPixelFormat pixels, std::string* error) {
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pixels);
        frame->format = pixels;
        frame->width = options.width;
        frame->height = options.height;
        if (av_frame_get_buffer(frame, 0) < 0) {
            *error = "out of memory";
            return false;
        }
        scaler = sws_getContext(
            options.width, options.height, AV_PIX_FMT_RGBA, options.width, options.height, pixels,
            SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
        if (scaler == nullptr) {
            *error = std::string("cannot convert RGBA pictures to ") + desc->name;
            return false;
        }
        const int* coefficients =
            sws_getCoefficients(HighDefinition(options.height) ? SWS_CS_ITU709 : SWS_CS_ITU601);
        const int rgbTarget = (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0 ? 1 : 0;
        sws_setColorspaceDetails(scaler, coefficients, 1, coefficients, rgbTarget, 0, 1 << 16,
                                 1 << 16);
        return true;
    }
};

VideoWriter::VideoWriter() : impl_(std::make_unique<Impl>()) {}

VideoWriter::~VideoWriter() {
    if (!impl_->finished) Abandon();
}

bool VideoWriter::IsVideoPath(const std::string& path) {
    const std::string ext = Extension(path);
    return ext == ".mov" || ext == ".mp4" || ext == ".m4v" || ext == ".mkv" || ext == ".webm" ||
           ext == ".avi";
}

std::unique_ptr<VideoWriter> VideoWriter::Open(const VideoWriterOptions& options,
                                               std::string* error) {
    QuietFfmpegLogs();
    std::unique_ptr<VideoWriter> writer(new VideoWriter());
    Impl& w = *writer->impl_;
    w.options = options;
    const AVOutputFormat* container = av_guess_format(nullptr, options.path.c_str(), nullptr);
    if (container == nullptr) {
        *error = "cannot tell a video container from the name " + options.path;
        return nullptr;
    }
    const AVCodec* codec = ChooseEncoder(options, container, error);
    if (codec == nullptr) return nullptr;
    const AVPixelFormat pixels = ChoosePictureFormat(codec, options.width, options.height, error);
    if (pixels == AV_PIX_FMT_NONE) return nullptr;
    w.alpha = HasAlpha(pixels);
    if (!w.alpha)
        w.AddNote(std::string(codec->name) + " keeps no alpha: composited over " +
                  Hex(options.background));
    if (!w.Allocate(container, codec, error)) return nullptr;
    w.ConfigureEncoder(container, codec, pixels);
    if (!w.OpenEncoder(container, codec, error)) return nullptr;
    if (options.audio != nullptr && !w.AddAudioStream(container, error)) return nullptr;
    if (!w.StartFile(container, error)) return nullptr;
    w.description = std::string(codec->long_name) + " (" + codec->name + ", " +
                    av_get_pix_fmt_name(pixels) + ") in " + container->name;
    if (!w.PrepareConversion(pixels, error)) return nullptr;
    return writer;
}

bool VideoWriter::KeepsAlpha() const {
    return impl_->alpha;
}

std::string VideoWriter::Description() const {
    return impl_->description;
}

const std::string& VideoWriter::Note() const {
    return impl_->note;
}

int VideoWriter::FramesWritten() const {
    return impl_->frames;
}

const std::string& VideoWriter::TemporaryPath() const {
    return impl_->temporary;
}

bool VideoWriter::AddFrame(const Image& image, double seconds, std::string* error) {
    Impl& w = *impl_;
    if (image.width != w.options.width || image.height != w.options.height) {
        *error = w.options.path + ": a frame of " + std::to_string(image.width) + "x" +
                 std::to_string(image.height) + " in a video of " +
                 std::to_string(w.options.width) + "x" + std::to_string(w.options.height);
        return false;
    }
    // Straight RGBA, rows top-down; without alpha the picture is laid over
    // the background (premultiplied colour + background x (1 - alpha)).
    const Image source =
        w.alpha ? headless::Unpremultiplied(image) : headless::Premultiplied(image);
    const int stride = image.width * 4;
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(stride) * image.height);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* from =
            &source.pixels[static_cast<std::size_t>(image.height - 1 - y) * stride];
        std::uint8_t* to = &rows[static_cast<std::size_t>(y) * stride];
        if (w.alpha) {
            std::memcpy(to, from, static_cast<std::size_t>(stride));
            continue;
        }
        for (int x = 0; x < image.width; ++x) {
            const int a = from[x * 4 + 3];
            for (int c = 0; c < 3; ++c) {
                const int over =
                    from[x * 4 + c] + (w.options.background[c] * (255 - a) + 127) / 255;
                to[x * 4 + c] = static_cast<std::uint8_t>(std::min(255, over));
            }
            to[x * 4 + 3] = 255;
        }
    }
    if (av_frame_make_writable(w.frame) < 0) {
        *error = "out of memory";
        return false;
    }
    const std::uint8_t* planes[4] = {rows.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {stride, 0, 0, 0};
    sws_scale(w.scaler, planes, strides, 0, image.height, w.frame->data, w.frame->linesize);

    // Time stamps from the input's times, so a variable rate stays as it
    // was; never two pictures on one tick.
    const double ticks = seconds / av_q2d(w.encoder->time_base);
    std::int64_t pts = std::llround(ticks);
    if (pts <= w.lastPts) pts = w.lastPts + 1;
    w.lastPts = pts;
    w.frame->pts = pts;
    w.endSeconds = static_cast<double>(pts + w.frameTicks) * av_q2d(w.encoder->time_base);

    const int status = avcodec_send_frame(w.encoder, w.frame);
    if (status < 0) {
        *error = w.options.path + ": encoding failed: " + AvErrorText(status);
        return false;
    }
    if (!w.Drain(error)) return false;
    ++w.frames;
    return w.audio == nullptr || w.FlushAudio(w.endSeconds, error);
}

bool VideoWriter::AddAudio(PacketPtr packet, std::string* error) {
    Impl& w = *impl_;
    if (w.audio == nullptr || !packet) return true;
    w.pendingAudio.push_back(std::move(packet));
    return w.FlushAudio(w.endSeconds, error);
}

bool VideoWriter::Finish(std::string* error) {
    Impl& w = *impl_;
    if (w.finished) return true;
    int status = avcodec_send_frame(w.encoder, nullptr);
    if (status < 0 && status != AVERROR_EOF) {
        *error = w.options.path + ": encoding failed: " + AvErrorText(status);
        Abandon();
        return false;
    }
    const double audioEnd = w.audioEnd >= 0.0 ? w.audioEnd : w.endSeconds;
    if (!w.Drain(error) ||
        (w.audio != nullptr && (!w.FlushAudio(audioEnd, error) || !w.EndAudio(error)))) {
        Abandon();
        return false;
    }
    w.pendingAudio.clear();
    status = av_write_trailer(w.format);
    if (status < 0) {
        *error = w.options.path + ": cannot finish the file: " + AvErrorText(status);
        Abandon();
        return false;
    }
    status = avio_closep(&w.format->pb);
    if (status < 0) {
        *error = w.options.path + ": cannot finish the file: " + AvErrorText(status);
        Abandon();
        return false;
    }
    std::error_code renamed;
    fs::rename(w.temporary, w.options.path, renamed);
    RemoveOnSecondInterrupt("");
    if (renamed) {
        *error = "cannot name the finished file " + w.options.path + ": " + renamed.message();
        Abandon();
        return false;
    }
    w.finished = true;
    w.Close();
    return true;
}

void VideoWriter::Abandon() {
    Impl& w = *impl_;
    w.Close();
    if (!w.temporary.empty() && !w.finished) {
        std::error_code ignored;
        fs::remove(w.temporary, ignored);
        RemoveOnSecondInterrupt("");
    }
}

void VideoWriter::KeepAudioUntil(double seconds) {
    impl_->audioEnd = seconds;
}

void VideoWriter::SetFinalPath(const std::string& path) {
    impl_->options.path = path;
}

}  // namespace kivfx::tool
