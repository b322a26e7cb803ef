#include "framework/diagnostics/PerformanceLog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "framework/NumberText.h"
#include "framework/diagnostics/ProductFolders.h"

namespace kivfx::diagnostics {
namespace {

constexpr double kCheckSeconds = 3.0;   // marker look-up interval
constexpr double kWindowSeconds = 5.0;  // one line per window
// A cached check time this far ahead means the clock went back.
constexpr double kClockWentBack = 10.0;

}  // namespace

PerfPlatform SystemPerfPlatform(std::function<std::string()> pluginName) {
    PerfPlatform p;
    p.now = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    p.switchedOn = [] { return std::getenv("FX_PERF") != nullptr; };
    p.folders = []() -> const std::vector<std::string>& { return ProductFolders(); };
    p.exists = PathExists;
    p.append = AppendToFile;
    p.localTime = LocalDateTime;
    p.pluginName = std::move(pluginName);
    return p;
}

PerfSwitchCache& ProcessPerfSwitchCache() {
    static PerfSwitchCache cache;
    return cache;
}

std::string FormatPerfLogLine(const PerfLineFields& f) {
    // printf's "%s  %-16s  %5dx%-5d scale %3.0f%%  %5.1f fps  gpu %6.2f ms (max
    // %6.2f)  cpu %5.2f ms (max %5.2f)\n", with every number written in the C
    // locale: the host may have set a decimal comma for its user.
    char head[64] = {};
    std::snprintf(head, sizeof head, "  %-16.16s  %5dx%-5d scale ", f.pluginName.c_str(), f.width,
                  f.height);
    return f.dateTime + head + FixedText(static_cast<double>(f.renderScale) * 100.0, 3, 0) + "%  " +
           FixedText(f.fps, 5, 1) + " fps  gpu " + FixedText(f.gpuMs, 6, 2) + " ms (max " +
           FixedText(f.gpuMaxMs, 6, 2) + ")  cpu " + FixedText(f.cpuMs, 5, 2) + " ms (max " +
           FixedText(f.cpuMaxMs, 5, 2) + ")\n";
}

PerformanceLog::PerformanceLog(PerfPlatform platform, PerfSwitchCache& cache)
    : platform_(std::move(platform)), cache_(&cache) {}

void PerformanceLog::ResetWindow(double now) {
    windowStart_ = now;
    windowEnd_ = now + kWindowSeconds;
    frames_ = gpuSamples_ = 0;
    cpuSum_ = cpuMax_ = gpuSum_ = gpuMax_ = 0.0;
}

void PerformanceLog::Poll() {
    const double now = platform_.now();
    if (now >= nextCheck_) {
        nextCheck_ = now + kCheckSeconds;
        PerfSwitchCache& cache = *cache_;
        if (!cache.checked || now >= cache.nextCheck || cache.nextCheck > now + kClockWentBack) {
            cache.checked = true;
            cache.nextCheck = now + kCheckSeconds;
            cache.on = platform_.switchedOn();
            cache.folder.clear();
            const std::vector<std::string>& folders = platform_.folders();
            // The first folder holding a marker wins, also over FX_PERF.
            for (const std::string& folder : folders) {
                if (platform_.exists(folder + "perf_on")) {
                    cache.on = true;
                    cache.folder = folder;
                    break;
                }
            }
            if (cache.on && cache.folder.empty() && !folders.empty()) cache.folder = folders[0];
        }
        folder_ = cache.folder;
        if (!cache.on) {
            on_ = false;
            return;
        }
        if (!on_) {
            ResetWindow(now);
            on_ = true;
        }
    } else if (!on_) {
        return;
    }

    frameStart_ = now;
    if (!queries_.Exists()) {
        queries_.Create();
        pending_ = {};
    }
    CollectGpu();
    const auto k = static_cast<std::size_t>(position_);
    if (!pending_[k]) glQueryCounter(Start(k), GL_TIMESTAMP);
}

void PerformanceLog::CollectGpu() {
    for (std::size_t k = 0; k < kRing; ++k) {
        if (!pending_[k]) continue;
        GLint available = GL_FALSE;
        glGetQueryObjectiv(End(k), GL_QUERY_RESULT_AVAILABLE, &available);
        if (available != GL_TRUE) continue;  // never wait: a later frame reads it
        GLuint64 start = 0, end = 0;
        glGetQueryObjectui64v(Start(k), GL_QUERY_RESULT, &start);
        glGetQueryObjectui64v(End(k), GL_QUERY_RESULT, &end);
        pending_[k] = false;
        if (start < end) {
            const double ms = static_cast<double>(end - start) / 1.0e6;
            gpuSum_ += ms;
            gpuMax_ = std::max(gpuMax_, ms);
            ++gpuSamples_;
        }
    }
}

bool PerformanceLog::Write(int viewportWidth, int viewportHeight, float renderScale) {
    if (!on_) return false;
    const double now = platform_.now();
    if (queries_.Exists()) {
        const auto k = static_cast<std::size_t>(position_);
        // A pending entry means the GPU is four frames behind: no sample.
        if (!pending_[k]) {
            glQueryCounter(End(k), GL_TIMESTAMP);
            pending_[k] = true;
            position_ = (position_ + 1) % static_cast<int>(kRing);
        }
    }
    const double cpu = (now - frameStart_) * 1000.0;
    cpuSum_ += cpu;
    cpuMax_ = std::max(cpuMax_, cpu);
    ++frames_;
    if (now < windowEnd_) return false;

    PerfLineFields fields;
    fields.dateTime = platform_.localTime();
    fields.pluginName = platform_.pluginName ? platform_.pluginName() : std::string();
    fields.width = viewportWidth;
    fields.height = viewportHeight;
    fields.renderScale = renderScale;
    fields.fps = frames_ / std::max(now - windowStart_, 0.001);
    fields.gpuMs = gpuSamples_ > 0 ? gpuSum_ / gpuSamples_ : -1.0;
    fields.gpuMaxMs = gpuMax_;
    fields.cpuMs = cpuSum_ / std::max(frames_, 1);
    fields.cpuMaxMs = cpuMax_;
    // No folder is ever made; a log that cannot be opened is skipped quietly
    // and the next window starts all the same.
    const bool written = platform_.append(folder_ + "perf.log", FormatPerfLogLine(fields));
    ResetWindow(now);
    return written;
}

void PerformanceLog::ReleaseQueries() {
    queries_.Release();
    pending_ = {};
    position_ = 0;
}

}  // namespace kivfx::diagnostics
