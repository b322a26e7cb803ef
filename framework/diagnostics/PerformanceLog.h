// The performance log: with FX_PERF set, or a "perf_on" file or folder in a
// product folder, every instance measures its frame rate, the CPU time of its
// render call and the GPU time of its frame, and appends one line every 5
// seconds to "perf.log" in the product folder. It never waits for the GPU:
// four timestamp pairs stay in flight and a frame whose pair is still busy
// gets no GPU sample.
#pragma once

#include <GL/glew.h>

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "ffgl/GLResources.h"

namespace kivfx::diagnostics {

// What the log needs from the machine; tests hand in their own.
struct PerfPlatform {
    std::function<double()> now;                               // monotonic seconds
    std::function<bool()> switchedOn;                          // FX_PERF exists
    std::function<const std::vector<std::string>&()> folders;  // product folders
    std::function<bool(const std::string&)> exists;
    std::function<bool(const std::string&, const std::string&)> append;
    std::function<std::string()> localTime;
    std::function<std::string()> pluginName;  // the FFGL name, up to 16 characters
};

// The real machine: steady clock, environment, file system, local time.
// pluginName is the module's registered name.
PerfPlatform SystemPerfPlatform(std::function<std::string()> pluginName);

// The process-wide answer of the last marker look-up, shared by all
// instances so that the file system is asked at most once per 3 seconds.
struct PerfSwitchCache {
    bool on = false;
    std::string folder;
    double nextCheck = 0.0;
    bool checked = false;
};
PerfSwitchCache& ProcessPerfSwitchCache();

struct PerfLineFields {
    std::string dateTime, pluginName;
    int width = 0, height = 0;
    float renderScale = 1.0f;
    double fps = 0.0;
    double gpuMs = -1.0, gpuMaxMs = 0.0;  // gpuMs -1: no sample in the window
    double cpuMs = 0.0, cpuMaxMs = 0.0;
};
std::string FormatPerfLogLine(const PerfLineFields& fields);

class PerformanceLog {
public:
    PerformanceLog(PerfPlatform platform, PerfSwitchCache& cache);

    // Right after the host viewport is read, before any pass.
    void Poll();
    // After the frame's last pass; writes a line when the window is over.
    // Returns whether a line was written.
    bool Write(int viewportWidth, int viewportHeight, float renderScale);
    // The clean-up hook: deletes the timestamp queries; the switch, the folder
    // and the statistics stay.
    void ReleaseQueries();

    bool On() const { return on_; }
    const std::string& Folder() const { return folder_; }
    bool QueriesExist() const { return queries_.Exists(); }

private:
    // Frames in flight: a frame's timestamps are read up to this many frames
    // later, without waiting.
    static constexpr std::size_t kRing = 4;

    // Entry k of the ring: its start and end timestamp queries.
    GLuint Start(std::size_t k) const { return queries_[2 * k]; }
    GLuint End(std::size_t k) const { return queries_[2 * k + 1]; }
    void ResetWindow(double now);
    void CollectGpu();

    PerfPlatform platform_;
    PerfSwitchCache* cache_;
    bool on_ = false;
    double nextCheck_ = 0.0;
    std::string folder_;
    ffgl::QueryObjects<2 * kRing> queries_;
    std::array<bool, kRing> pending_{};  // the entry's end stamp is not read yet
    int position_ = 0;
    double windowStart_ = 0.0, windowEnd_ = 0.0, frameStart_ = 0.0;
    int frames_ = 0, gpuSamples_ = 0;
    double cpuSum_ = 0.0, cpuMax_ = 0.0, gpuSum_ = 0.0, gpuMax_ = 0.0;
};

}  // namespace kivfx::diagnostics
