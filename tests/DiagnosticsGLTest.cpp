// The diagnostics: the pass-timer line, the performance log's line, its
// product folders, its switch (marker look-ups every 3 seconds, one line per
// 5-second window) driven by a clock of the test's own, the log through the
// plugin file, and that nothing of it exists while it is off. And the text
// the framework writes for the GPU and for files in a host that switched the
// process to a decimal-comma locale.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ffgl/GLResources.h"
#include "framework/FXBase.h"
#include "framework/NumberText.h"
#include "framework/debris/Debris.h"
#include "framework/diagnostics/PassTimers.h"
#include "framework/diagnostics/PerformanceLog.h"
#include "framework/diagnostics/ProductFolders.h"
#include "headless/EglContext.h"
#include "headless/PluginLoader.h"
#include "tests/support/CommandLine.h"
#include "tests/support/HostHarness.h"
#include "tests/support/TestSupport.h"

namespace kivfx {

namespace {

namespace fs = std::filesystem;

class SharedContextEnvironment : public testing::Environment {
public:
    void SetUp() override {
        // The effect follows the host clock, so that two instances draw the
        // same frames.
        setenv("FX_DEMO_CLOCK", "1", 1);
        headless::SharedContext();
    }
};
[[maybe_unused]] testing::Environment* const kSharedContext =
    testing::AddGlobalTestEnvironment(new SharedContextEnvironment);

// A decimal-comma locale, as setlocale(LC_ALL, "") gives a host of a German
// user. The machine must have it: a test that needs it fails where it is
// missing instead of passing unseen.
constexpr const char* kCommaLocale = "de_DE.UTF-8";

// The whole process in the comma locale for the scope, then "C" again.
class CommaLocale {
public:
    CommaLocale() { std::setlocale(LC_ALL, kCommaLocale); }
    ~CommaLocale() { std::setlocale(LC_ALL, "C"); }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    // Whether printf now writes a decimal comma.
    static testing::AssertionResult InForce() {
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", 0.5);
        if (std::strcmp(text, "0,5") == 0) return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << "the locale " << kCommaLocale << " is not installed (printf wrote \"" << text
               << "\"): run scripts/install-deps.sh, or as root: localedef -i de_DE -f UTF-8 "
                  "de_DE.UTF-8";
    }
};

// Runs the checks in the C locale, then again in the comma locale.
void InCAndCommaLocale(const std::function<void()>& checks) {
    checks();
    const CommaLocale comma;
    ASSERT_TRUE(CommaLocale::InForce());
    SCOPED_TRACE(kCommaLocale);
    checks();
}

// Environment variables set for the scope and put back after.
class EnvironmentScope {
public:
    EnvironmentScope(std::initializer_list<std::pair<const char*, std::string>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name,
                                old != nullptr ? std::optional<std::string>(old) : std::nullopt);
            setenv(name, value.c_str(), 1);
        }
    }
    ~EnvironmentScope() {
        for (const auto& [name, old] : saved_) {
            if (old) {
                setenv(name, old->c_str(), 1);
            } else {
                unsetenv(name);
            }
        }
    }
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

using diagnostics::PerfLineFields;
using diagnostics::PerformanceLog;
using diagnostics::PerfPlatform;
using diagnostics::PerfSwitchCache;

TEST(DiagnosticsTest, PassTimesLine) {
    // Sums over 30 frames; each figure is the per-frame average.
    const std::array<double, kStageCount> sums = {3.0, 45.0, 0.003, 0.0, 0.0, 510.0, 0.45, 0.0};
    InCAndCommaLocale([&] {
        EXPECT_EQ(FormatPassTimesLine(sums, 30),
                  "passes ms: stab 0.100 fields 1.500 hist 0.000 pre 0.000 state 0.000 main "
                  "17.000 blit 0.015 debris 0.000\n");
    });

    EXPECT_EQ(PassTimerModeFrom(nullptr), PassTimerMode::Off);
    EXPECT_EQ(PassTimerModeFrom(""), PassTimerMode::Queries);  // its value is not looked at
    EXPECT_EQ(PassTimerModeFrom("1"), PassTimerMode::Queries);
    EXPECT_EQ(PassTimerModeFrom("finish"), PassTimerMode::Finish);
}

// Program texts: a float literal reads back as the very float, is always a
// float literal, and has a decimal point in any locale.
TEST(DiagnosticsTest, GlslFloatLiterals) {
    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {
        {0.9f, "0.9"},
        {1.0f, "1.0"},
        {-0.0f, "-0.0"},
        {1.0e-7f, "1e-07"},
        {4294967296.0f, "4294967296.0"},  // beyond GLSL's int
    };
    InCAndCommaLocale([&] {
        for (const Case& c : cases) {
            const std::string text = GlslFloat(c.value);
            EXPECT_EQ(text, c.text);
            float back = 0.0f;
            std::from_chars(text.data(), text.data() + text.size(), back);
            EXPECT_EQ(test::FloatBits(back), test::FloatBits(c.value)) << text;
        }
    });
}

TEST(DiagnosticsTest, PerformanceLogLine) {
    struct Case {
        PerfLineFields fields;
        const char* line;
    };
    const Case cases[] = {
        {{"2026-12-14 01:02:03", "Kiv Flow", 1920, 1080, 1.0f, 59.94, 12.345, 20.5, 3.25, 9.5},
         "2026-12-14 01:02:03  Kiv Flow           1920x1080  scale 100%   59.9 fps  gpu  12.35 ms "
         "(max  20.50)  cpu  3.25 ms (max  9.50)\n"},
        // No GPU sample completed in the window; a 16-character name fills
        // its field; a small viewport pads on the left and the right.
        {{"2026-12-14 01:02:08", "ABCDEFGHIJKLMNOPQ", 640, 36, 0.5f, 5.0, -1.0, 0.0, 10.0, 100.0},
         "2026-12-14 01:02:08  ABCDEFGHIJKLMNOP    640x36    scale  50%    5.0 fps  gpu  -1.00 ms "
         "(max   0.00)  cpu 10.00 ms (max 100.00)\n"},
    };
    InCAndCommaLocale([&] {
        for (const Case& c : cases) EXPECT_EQ(diagnostics::FormatPerfLogLine(c.fields), c.line);
    });
}

TEST(DiagnosticsTest, ProductFolders) {
    const std::map<std::string, std::string> env = {{"HOME", "/home/vj"}};
    const diagnostics::EnvLookup lookup = [&](const char* name) -> const char* {
        const auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(diagnostics::BuildProductFolders("/home/vj/Dokumente", lookup),
              std::vector<std::string>{"/home/vj/Dokumente/KivFX/"});
    EXPECT_EQ(diagnostics::BuildProductFolders("", lookup),
              std::vector<std::string>{"/home/vj/Documents/KivFX/"});
    EXPECT_EQ(diagnostics::BuildProductFolders("", [](const char*) { return nullptr; }),
              std::vector<std::string>{});
}

// A machine of the test's own: a clock it sets, markers it places, files it
// collects. Without a GL context the log's timestamp queries are never made:
// these tests run the log with its queries made on the shared test context.
struct FakeMachine {
    double now = 0.0;
    bool perfVariable = false;
    std::vector<std::string> folders = {"/a/", "/b/", "/c/"};
    std::set<std::string> markers;
    std::set<std::string> writable = {"/a/perf.log", "/b/perf.log", "/c/perf.log", "perf.log"};
    std::map<std::string, std::vector<std::string>> files;
    int lookups = 0;

    PerfPlatform Platform() {
        PerfPlatform p;
        p.now = [this] { return now; };
        p.switchedOn = [this] { return perfVariable; };
        p.folders = [this]() -> const std::vector<std::string>& { return folders; };
        p.exists = [this](const std::string& path) {
            ++lookups;
            return markers.count(path) != 0;
        };
        p.append = [this](const std::string& path, const std::string& text) {
            if (writable.count(path) == 0) return false;
            files[path].push_back(text);
            return true;
        };
        p.localTime = [] { return std::string("2026-12-14 00:00:00"); };
        p.pluginName = [] { return std::string("Kiv Flow"); };
        return p;
    }
};

class PerformanceLogTest : public ::testing::Test {
protected:
    void SetUp() override { headless::SharedContext().MakeCurrent(); }

    // Each frame's render call takes this long, between the poll and the
    // write: a power of two, so that the windows, which start at a write,
    // still end on whole frames.
    static constexpr double kFrameCpu = 1.0 / 256.0;  // 3.90625 ms

    // Frames at 10 fps up to (not including) the given time. The time is
    // counted in whole frames so that t = 3 and t = 5 are exact.
    int RunUntil(PerformanceLog& log, double until) {
        int lines = 0;
        while (machine.now < until) {
            log.Poll();
            machine.now += kFrameCpu;
            if (log.Write(640, 360, 1.0f)) ++lines;
            machine.now = static_cast<double>(++tick_) / 10.0;
        }
        return lines;
    }

    FakeMachine machine;
    PerfSwitchCache cache;

private:
    int tick_ = 0;
};

TEST_F(PerformanceLogTest, OffDoesNothingButLookForTheMarkerEveryThreeSeconds) {
    PerformanceLog log(machine.Platform(), cache);
    EXPECT_EQ(RunUntil(log, 30.0), 0);
    EXPECT_FALSE(log.On());
    EXPECT_FALSE(log.QueriesExist());
    EXPECT_TRUE(machine.files.empty());
    // Three folders looked at in 10 checks (t = 0, 3, ..., 27).
    EXPECT_EQ(machine.lookups, 30);
}

TEST_F(PerformanceLogTest, FirstMarkerWinsOverTheVariable) {
    struct Case {
        bool variable;
        std::set<std::string> markers;
        std::string folder;
    };
    const Case cases[] = {
        {true, {}, "/a/"},                             // the variable alone: first folder
        {true, {"/c/perf_on"}, "/c/"},                 // a marker in the third wins
        {false, {"/b/perf_on", "/c/perf_on"}, "/b/"},  // the first marker in list order
    };
    for (const Case& c : cases) {
        FakeMachine m;
        m.perfVariable = c.variable;
        m.markers = c.markers;
        PerfSwitchCache fresh;
        PerformanceLog log(m.Platform(), fresh);
        log.Poll();
        EXPECT_TRUE(log.On());
        EXPECT_EQ(log.Folder(), c.folder);
        log.ReleaseQueries();
    }
    // The variable with no product folder at all: the host's current folder.
    FakeMachine none;
    none.perfVariable = true;
    none.folders.clear();
    PerfSwitchCache fresh;
    PerformanceLog log(none.Platform(), fresh);
    log.Poll();
    log.Write(640, 360, 1.0f);
    none.now = 5.0;
    log.Poll();
    EXPECT_TRUE(log.Write(640, 360, 1.0f));
    EXPECT_EQ(none.files.count("perf.log"), 1u);
    log.ReleaseQueries();
}

TEST_F(PerformanceLogTest, MarkerSwitchesWithinThreeSecondsAndLinesComeEveryFiveSeconds) {
    PerformanceLog log(machine.Platform(), cache);
    const int objectsBefore = ffgl::LiveGLObjects();
    EXPECT_EQ(RunUntil(log, 1.0), 0);
    machine.markers.insert("/b/perf_on");  // at t = 1: seen by the check at t = 3
    EXPECT_EQ(RunUntil(log, 3.05), 0);
    EXPECT_TRUE(log.On());
    EXPECT_TRUE(log.QueriesExist());
    // Four start and end timestamps, counted like every GL object.
    EXPECT_EQ(ffgl::LiveGLObjects(), objectsBefore + 8);
    // Windows of 5 s from t = 3: lines at t = 8 and t = 13.
    EXPECT_EQ(RunUntil(log, 14.0), 2);
    ASSERT_EQ(machine.files["/b/perf.log"].size(), 2u);
    // 50 frames in the 5 s window (10 fps).
    EXPECT_NE(machine.files["/b/perf.log"][1].find(" 10.0 fps"), std::string::npos)
        << machine.files["/b/perf.log"][1];
    EXPECT_NE(machine.files["/b/perf.log"][1].find("  640x360   scale 100%"), std::string::npos);
    // The render call's own time, not the time since the window began.
    for (const std::string& line : machine.files["/b/perf.log"]) {
        EXPECT_NE(line.find("cpu  3.91 ms (max  3.91)\n"), std::string::npos) << line;
    }

    machine.markers.clear();  // at t = 14: seen by the check at t = 15
    EXPECT_EQ(RunUntil(log, 15.05), 0);
    EXPECT_FALSE(log.On());
    EXPECT_EQ(RunUntil(log, 40.0), 0);
    EXPECT_EQ(machine.files["/b/perf.log"].size(), 2u);
    log.ReleaseQueries();
    EXPECT_FALSE(log.QueriesExist());
    EXPECT_EQ(ffgl::LiveGLObjects(), objectsBefore);
}

TEST_F(PerformanceLogTest, UnwritableFolderWritesNothingButStartsTheNextWindow) {
    machine.perfVariable = true;
    machine.writable.clear();
    PerformanceLog log(machine.Platform(), cache);
    EXPECT_EQ(RunUntil(log, 5.05), 0);  // the window ended at t = 5; nothing written
    machine.writable.insert("/a/perf.log");
    // Had the window not restarted at t = 5, this line would come at once and
    // count the frames of both windows.
    EXPECT_EQ(RunUntil(log, 9.95), 0);
    EXPECT_EQ(RunUntil(log, 10.05), 1);
    ASSERT_EQ(machine.files["/a/perf.log"].size(), 1u);
    EXPECT_NE(machine.files["/a/perf.log"][0].find(" 10.0 fps"), std::string::npos)
        << machine.files["/a/perf.log"][0];
    log.ReleaseQueries();
}

// Through the plugin with every switch off (the suite runs without
// FX_PASS_TIMES and FX_PERF, and no marker exists in a test machine's
// product folders): frames make no query object.
TEST(DiagnosticsGLTest, NoQueryObjectWhileEverythingIsOff) {
    headless::SharedContext().MakeCurrent();
    ASSERT_EQ(PassTimers().mode, PassTimerMode::Off);
    for (const std::string& folder : diagnostics::ProductFolders()) {
        ASSERT_FALSE(diagnostics::PathExists(folder + "perf_on")) << folder;
    }
    test::HostHarness host(test::InProcess, 64, 32);
    host.SetInput(64, 32, 64, 32, test::Performer(0, 64, 32));
    const ffgl::FFInstanceID id = host.Instantiate(64, 32);
    ASSERT_NE(id, nullptr);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(host.Process(id), ffgl::kSuccess);
    EXPECT_FALSE(PassTimers().created);
    EXPECT_FALSE(test::Effect(id).PerfLog().QueriesExist());
    for (GLuint name = 1; name < 256; ++name) EXPECT_EQ(glIsQuery(name), GL_FALSE) << name;
    host.Deinstantiate(id);
    EXPECT_EQ(host.Deviations(), std::vector<std::string>{});
}

// The log as a user switches it on, through the plugin file as a host loads
// it: the documents folder named by the XDG user-dirs file
// ("$HOME/Dokumente"), a "perf_on" marker in its KivFX folder, and the host
// process in a decimal-comma locale. The module builds its folder list once,
// so HOME and XDG_CONFIG_HOME point into a scratch folder before it is
// loaded.
TEST(DiagnosticsGLTest, PerformanceLogThroughThePluginFile) {
    headless::SharedContext().MakeCurrent();
    const fs::path scratch = test::FreshDirectory("kivfx_perf_log");
    const fs::path home = scratch / "home";
    const fs::path folder = home / "Dokumente" / "KivFX";
    fs::create_directories(folder);
    fs::create_directories(scratch / "config");
    std::ofstream(scratch / "config" / "user-dirs.dirs")
        << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    std::ofstream(folder / "perf_on").put('\n');
    const fs::path log = folder / "perf.log";
    {
        const EnvironmentScope environment(
            {{"HOME", home.string()}, {"XDG_CONFIG_HOME", (scratch / "config").string()}});
        const CommaLocale comma;
        EXPECT_TRUE(CommaLocale::InForce());
        std::string error;
        const auto library = headless::PluginLibrary::Open(test::PluginPath(), &error);
        ASSERT_NE(library, nullptr) << error;
        // 240 x 8 gives the smallest field grid (480 x 16): cheap frames.
        test::HostHarness host(
            [&](auto code, auto in, auto id) { return library->Call(code, in, id); }, 240, 8);
        host.OnDeviation([](const std::string& d) { ADD_FAILURE() << d; });
        host.SetInput(240, 8, 240, 8, test::Performer(0, 240, 8));
        const ffgl::FFInstanceID id = host.Instantiate(240, 8);
        ASSERT_NE(id, nullptr);
        // The first line comes with the first frame after 5 seconds of the
        // wall clock. Every frame lets 25 ms pass (not to wait for anything,
        // only to spare the processor), so 400 frames last more than 10 s on
        // any machine.
        for (int frame = 0; frame < 400 && !fs::exists(log); ++frame) {
            ASSERT_EQ(host.Process(id), ffgl::kSuccess);
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        host.Deinstantiate(id);
    }
    ASSERT_TRUE(fs::exists(log)) << "no perf.log in " << folder;
    const std::string line = test::ReadText(log);
    ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_EQ(line.find(','), std::string::npos) << line;
    // Its fixed columns: the host viewport, full scale.
    EXPECT_EQ(line.substr(19, 44), "  Kiv Flow            240x8     scale 100%  ") << line;
    double fps = 0.0, gpu = 0.0, gpuMax = 0.0, cpu = 0.0, cpuMax = 0.0;
    EXPECT_EQ(std::sscanf(line.c_str(),
                          "%*4d-%*2d-%*2d %*2d:%*2d:%*2d Kiv Flow 240x8 scale 100%% %lf fps gpu "
                          "%lf ms (max %lf) cpu %lf ms (max %lf)",
                          &fps, &gpu, &gpuMax, &cpu, &cpuMax),
              5)
        << line;
    EXPECT_GT(fps, 0.0);
    EXPECT_GT(cpu, 0.0);
    EXPECT_GE(cpuMax, cpu);
}

// Debris draws the same picture in a host that switched the process to a
// decimal-comma locale: its drawing programs carry the material's values as
// constants in their text.
TEST(DiagnosticsGLTest, DebrisDrawsTheSameInACommaLocale) {
    headless::SharedContext().MakeCurrent();
    struct Run {
        std::vector<test::Rgba8> picture;
        bool drawn = false;
    };
    const auto sparks = [] {
        test::HostHarness host(test::InProcess, 64, 32, GL_RGBA8);
        host.OnDeviation([](const std::string& d) { ADD_FAILURE() << d; });
        host.SetClock(0.0, 1.0 / 60.0);
        host.SetInput(64, 32, 64, 32, test::Performer(0, 64, 32));
        const ffgl::FFInstanceID id = host.Instantiate(64, 32);
        Run run;
        if (id == nullptr) return run;
        host.SetParam(id, "Material", 9.0f);  // "Sparks"
        host.SetParam(id, "Debris", 1.0f);
        for (int frame = 0; frame < 6; ++frame) {
            host.SetInput(64, 32, 64, 32, test::Performer(frame, 64, 32));
            EXPECT_EQ(host.Frame(id), ffgl::kSuccess);
        }
        const debris::Debris& unit = test::Effect(id).DebrisUnit();
        run.drawn = unit.ProgramsExist() && !unit.Latched() && unit.Counter() == 6u;
        run.picture = host.ReadOutputBytes();
        host.Deinstantiate(id);
        return run;
    };
    const Run c = sparks();
    EXPECT_TRUE(c.drawn);
    const CommaLocale comma;
    EXPECT_TRUE(CommaLocale::InForce());
    const Run german = sparks();
    EXPECT_TRUE(german.drawn) << "the debris programs did not compile in " << kCommaLocale;
    EXPECT_TRUE(german.picture == c.picture);
}

}  // namespace
}  // namespace kivfx
