#include "tools/kivfx/Live.h"

#include <GL/glew.h>
// GLEW has declared the GL functions; GLFW must not pull in a GL header.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "headless/Renderer.h"
#include "tools/kivfx/Common.h"
#include "tools/kivfx/Progress.h"
#include "tools/kivfx/Session.h"
#include "tools/kivfx/Sources.h"

namespace kivfx::tool {
namespace {

using headless::Image;
using Clock = std::chrono::steady_clock;

constexpr int kDemoWidth = 640;
constexpr int kDemoHeight = 360;
constexpr double kTitleSeconds = 0.5;
constexpr float kCoarseSteps = 20.0f;  // a range nudge: a twentieth of it
constexpr float kFineSteps = 200.0f;   // with Shift: a two-hundredth
constexpr const char* kDefaultPresetPath = "kivfx-live.json";

// The window shows the output over a grey checker, so what is transparent
// reads as such. The texture holds the output as the renderer read it:
// premultiplied, rows bottom-up, which is GL's own order.
constexpr const char* kVertex = R"(#version 410 core
uniform vec4 placement;  // x, y offset and x, y scale in clip space
out vec2 uv;
void main() {
    vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    uv = corner;
    gl_Position = vec4(placement.xy + (corner * 2.0 - 1.0) * placement.zw, 0.0, 1.0);
}
)";

constexpr const char* kFragment = R"(#version 410 core
in vec2 uv;
uniform sampler2D picture;
out vec4 fragColor;
void main() {
    vec4 c = texture(picture, uv);
    vec2 cell = floor(gl_FragCoord.xy / 12.0);
    float checker = mod(cell.x + cell.y, 2.0) < 1.0 ? 0.22 : 0.32;
    fragColor = vec4(c.rgb + vec3(checker) * (1.0 - c.a), 1.0);
}
)";

std::string g_glfwError;

extern "C" void OnGlfwError(int /*code*/, const char* description) {
    g_glfwError = description != nullptr ? description : "unknown GLFW error";
}

enum class Key { kNext, kPrevious, kUp, kDown, kUpFine, kDownFine, kReset, kSave, kPause, kQuit };

// What a GLFW key press means here (Shift: the finer or backward step);
// false for a key that means nothing.
bool KeyFor(int glfwKey, int mods, Key* key) {
    const bool fine = (mods & GLFW_MOD_SHIFT) != 0;
    switch (glfwKey) {
        case GLFW_KEY_TAB:
            *key = fine ? Key::kPrevious : Key::kNext;
            return true;
        case GLFW_KEY_DOWN:
            *key = Key::kNext;
            return true;
        case GLFW_KEY_UP:
            *key = Key::kPrevious;
            return true;
        case GLFW_KEY_RIGHT:
            *key = fine ? Key::kUpFine : Key::kUp;
            return true;
        case GLFW_KEY_LEFT:
            *key = fine ? Key::kDownFine : Key::kDown;
            return true;
        case GLFW_KEY_R:
            *key = Key::kReset;
            return true;
        case GLFW_KEY_S:
            *key = Key::kSave;
            return true;
        case GLFW_KEY_SPACE:
            *key = Key::kPause;
            return true;
        case GLFW_KEY_ESCAPE:
        case GLFW_KEY_Q:
            *key = Key::kQuit;
            return true;
        default:
            return false;
    }
}

GLuint CompileProgram(std::string* error) {
    auto stage = [error](GLenum type, const char* text) -> GLuint {
        const GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        GLint ok = GL_FALSE;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (ok != GL_TRUE) {
            char log[512] = {};
            glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
            *error = std::string("the window's shader does not compile: ") + log;
            glDeleteShader(shader);
            return 0;
        }
        return shader;
    };
    const GLuint vertex = stage(GL_VERTEX_SHADER, kVertex);
    const GLuint fragment = vertex != 0 ? stage(GL_FRAGMENT_SHADER, kFragment) : 0;
    if (fragment == 0) {
        if (vertex != 0) glDeleteShader(vertex);
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        *error = "the window's program does not link";
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// The window, its GL context and what it draws with. The plugin renders in
// the headless context; each frame's output is copied into this context's
// texture, so the plugin never sees the window's context (and the two need
// not share anything).
class Window {
public:
    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window() {
        // Only one context may be current on a thread across EGL and GLX.
        headless::GlContext::ReleaseCurrent();
        if (window_ != nullptr) {
            glfwMakeContextCurrent(window_);
            if (texture_ != 0) glDeleteTextures(1, &texture_);
            if (vao_ != 0) glDeleteVertexArrays(1, &vao_);
            if (program_ != 0) glDeleteProgram(program_);
            glfwMakeContextCurrent(nullptr);
            glfwDestroyWindow(window_);
        }
        if (initialised_) glfwTerminate();
    }

    bool Open(int width, int height, std::string* error) {
        glfwSetErrorCallback(OnGlfwError);
        if (glfwInit() != GLFW_TRUE) {
            *error = "cannot open a window: " + g_glfwError;
            return false;
        }
        initialised_ = true;
        glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
        window_ = glfwCreateWindow(width, height, "kivfx live", nullptr, nullptr);
        if (window_ == nullptr) {
            *error = "cannot open an OpenGL 4.1 core window: " + g_glfwError;
            return false;
        }
        glfwSetWindowUserPointer(window_, this);
        glfwSetKeyCallback(window_, OnKey);
        glfwMakeContextCurrent(window_);
        glfwSwapInterval(1);
        program_ = CompileProgram(error);
        if (program_ == 0) return false;
        placement_ = glGetUniformLocation(program_, "placement");
        glGenVertexArrays(1, &vao_);
        glGenTextures(1, &texture_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindTexture(GL_TEXTURE_2D, 0);
        glfwMakeContextCurrent(nullptr);
        return true;
    }

    bool ShouldClose() const { return glfwWindowShouldClose(window_) == GLFW_TRUE; }
    // The keys pressed since the last call, in order (they arrive while
    // events are polled).
    std::deque<Key> TakeKeys() { return std::exchange(keys_, {}); }
    void SetTitle(const std::string& title) { glfwSetWindowTitle(window_, title.c_str()); }

    // Shows a picture letterboxed in the window.
    void Show(const Image& picture) {
        glfwMakeContextCurrent(window_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, picture.width, picture.height, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, picture.pixels.data());
        int width = 0, height = 0;
        glfwGetFramebufferSize(window_, &width, &height);
        glViewport(0, 0, width, height);
        glClearColor(0.05f, 0.05f, 0.05f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        const float windowAspect =
            static_cast<float>(width) / static_cast<float>(std::max(1, height));
        const float pictureAspect =
            static_cast<float>(picture.width) / static_cast<float>(std::max(1, picture.height));
        const float sx = pictureAspect < windowAspect ? pictureAspect / windowAspect : 1.0f;
        const float sy = pictureAspect < windowAspect ? 1.0f : windowAspect / pictureAspect;
        glUseProgram(program_);
        glUniform4f(placement_, 0.0f, 0.0f, sx, sy);
        glBindVertexArray(vao_);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindVertexArray(0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glUseProgram(0);
        glfwSwapBuffers(window_);
        glfwMakeContextCurrent(nullptr);
    }

private:
    static void OnKey(GLFWwindow* window, int key, int /*scancode*/, int action, int mods) {
        Key meant{};
        if ((action != GLFW_PRESS && action != GLFW_REPEAT) || !KeyFor(key, mods, &meant)) return;
        static_cast<Window*>(glfwGetWindowUserPointer(window))->keys_.push_back(meant);
    }

    bool initialised_ = false;
    GLFWwindow* window_ = nullptr;
    std::deque<Key> keys_;
    GLuint program_ = 0, vao_ = 0, texture_ = 0;
    GLint placement_ = -1;
};

std::string ParameterLine(const ParameterDescription& p, float value, std::size_t position,
                          std::size_t count) {
    std::string range;
    if (p.type == ffgl::kTypeOption) {
        range = std::to_string(p.optionLabels.size()) + " options";
    } else if (p.type != ffgl::kTypeBoolean) {
        range = FormatFloat(p.minimum) + " .. " + FormatFloat(p.maximum);
    } else {
        range = "on/off";
    }
    return "[" + std::to_string(position + 1) + "/" + std::to_string(count) + "] " + p.name +
           " = " + DisplayValue(p, value) + " (" + range + ")";
}

// The next value of a parameter for a key: ranges move by a fraction of
// their span, options step through their labels, switches flip.
float Nudged(const ParameterDescription& p, float value, Key key) {
    const bool up = key == Key::kUp || key == Key::kUpFine;
    if (p.type == ffgl::kTypeOption) {
        if (p.optionValues.empty()) return value;
        auto at = std::find(p.optionValues.begin(), p.optionValues.end(), value);
        const auto count = static_cast<std::ptrdiff_t>(p.optionValues.size());
        std::ptrdiff_t k = at == p.optionValues.end() ? 0 : at - p.optionValues.begin();
        k = (k + (up ? 1 : count - 1)) % count;
        return p.optionValues[static_cast<std::size_t>(k)];
    }
    if (p.type == ffgl::kTypeBoolean) return value >= 0.5f ? 0.0f : 1.0f;
    const float steps = (key == Key::kUpFine || key == Key::kDownFine) ? kFineSteps : kCoarseSteps;
    float step = (p.maximum - p.minimum) / steps;
    if (p.type == ffgl::kTypeInteger) step = std::max(1.0f, std::round(step));
    return std::clamp(value + (up ? step : -step), p.minimum, p.maximum);
}

// What the live window shares with the render: the plugin, its starting
// values, the input (a camera too) and the size (the demo's is
// kDemoWidth x kDemoHeight).
JobRequest RequestOf(const LiveOptions& options) {
    JobRequest request;
    request.pluginPath = options.pluginPath;
    request.preset = options.preset;
    request.settings = options.settings;
    request.showField = options.showField;
    request.source = {options.input, options.camera};
    request.width = options.width;
    request.height = options.height;
    request.fallbackWidth = kDemoWidth;
    request.fallbackHeight = kDemoHeight;
    return request;
}

// The live window at work: the keys that choose and change a parameter,
// pause and save; the next frame through the plugin onto the screen; the
// title with the frame time. The plugin renders in the headless context and
// the window draws in its own, so only one of them is current at a time.
class LiveWindow {
public:
    LiveWindow(const LiveOptions& options, const PreparedJob& job,
               std::unique_ptr<headless::Renderer> renderer)
        : options_(options),
          job_(job),
          description_(job.session.description),
          renderer_(std::move(renderer)),
          savePath_(options.savePreset.empty() ? std::string(kDefaultPresetPath)
                                               : options.savePreset) {
        for (const ParameterDescription& p : description_.parameters) {
            if (IsSettable(p)) editable_.push_back(&p);
        }
    }

    bool Open(std::string* error) { return window_.Open(job_.width, job_.height, error); }

    // Frames until the window is closed, Esc or Q, Ctrl-C or --seconds.
    int Run() {
        InstallInterruptHandler(true);
        std::printf(
            "kivfx live: %s through %s, %dx%d\n"
            "keys: Up/Down or Tab choose a parameter, Left/Right change it (Shift: finer), R "
            "resets it, S saves a preset, Space pauses, Esc or Q quits\n",
            job_.input->Describe().c_str(), description_.name.c_str(), job_.width, job_.height);
        std::fflush(stdout);
        start_ = Clock::now();
        lastTitle_ = start_;
        Announce();
        while (!window_.ShouldClose() && !Interrupted()) {
            glfwPollEvents();
            const double now = std::chrono::duration<double>(Clock::now() - start_).count();
            if (options_.seconds > 0.0 && now >= options_.seconds) break;
            if (ApplyKeys(now)) break;
            std::string error;
            if (!NextFrame(now, &error)) return Fail(error);
        }
        std::printf("closed after %d frame(s), %.1f ms a frame\n", frame_, frameMs_);
        renderer_.reset();
        return 0;
    }

private:
    static constexpr int kSettledFrames = 10;

    // Every key pressed since the last frame, in order; true when one asks
    // to quit (the others pressed in the same frame still take effect).
    bool ApplyKeys(double now) {
        bool quit = false;
        for (const Key key : window_.TakeKeys()) {
            if (key == Key::kQuit) quit = true;
            if (key == Key::kPause) TogglePause(now);
            if (editable_.empty()) continue;
            ApplyToParameter(key);
            std::fflush(stdout);
        }
        return quit;
    }

    // The host time stands still while paused and goes on from there.
    void TogglePause(double now) {
        paused_ = !paused_;
        if (paused_) {
            pausedAt_ = now;
        } else {
            pausedFor_ += now - pausedAt_;
        }
        std::printf("%s\n", paused_ ? "paused" : "running");
    }

    void ApplyToParameter(Key key) {
        const ParameterDescription& p = *editable_[selected_];
        switch (key) {
            case Key::kNext:
                selected_ = (selected_ + 1) % editable_.size();
                Announce();
                break;
            case Key::kPrevious:
                selected_ = (selected_ + editable_.size() - 1) % editable_.size();
                Announce();
                break;
            case Key::kUp:
            case Key::kDown:
            case Key::kUpFine:
            case Key::kDownFine:
            case Key::kReset: {
                const float next = key == Key::kReset ? p.defaultValue : Nudged(p, ValueOf(p), key);
                std::string error;
                if (!renderer_->SetParameter(-1, p.index, next, &error))
                    std::fprintf(stderr, "kivfx: %s\n", error.c_str());
                Announce();
                break;
            }
            case Key::kSave:
                SavePreset();
                break;
            default:
                break;
        }
    }

    // A file that was there before is never replaced: the first save picks
    // a free name beside it and says so; later saves replace the file this
    // window wrote.
    void SavePreset() {
        if (!savedOnce_) savePath_ = UnusedPath(savePath_);
        std::string error;
        if (WritePreset(savePath_, description_, ValuesInForce(*renderer_, description_), &error)) {
            savedOnce_ = true;
            std::printf("saved the preset %s\n", savePath_.c_str());
        } else {
            std::fprintf(stderr, "kivfx: %s\n", error.c_str());
        }
    }

    // The next input picture (none while paused, after the first), the
    // plugin's frame at the host time, and its output on the screen.
    bool NextFrame(double now, std::string* error) {
        const Clock::time_point frameStart = Clock::now();
        const double hostTime = (paused_ ? pausedAt_ : now) - pausedFor_;
        if ((!paused_ || frame_ == 0) && !NextPicture(hostTime, error)) return false;
        if (!renderer_->Process(hostTime, options_.bpm, error)) return false;
        const Image output = renderer_->ReadOutput(0);
        headless::GlContext::ReleaseCurrent();
        window_.Show(output);
        const double ms =
            std::chrono::duration<double, std::milli>(Clock::now() - frameStart).count();
        frameMs_ = frameMs_ == 0.0 ? ms : 0.9 * frameMs_ + 0.1 * ms;
        CountShown();
        if (std::chrono::duration<double>(Clock::now() - lastTitle_).count() >= kTitleSeconds) {
            lastTitle_ = Clock::now();
            window_.SetTitle(Title());
        }
        return true;
    }

    // A clip loops: at its end it starts again.
    bool NextPicture(double hostTime, std::string* error) {
        FrameSource& input = *job_.input;
        double seconds = hostTime;
        FrameSource::Result result =
            input.Next(frame_, job_.width, job_.height, &picture_, &seconds, error);
        if (result == FrameSource::Result::kEnd) {
            if (!input.Rewind(error)) return false;
            result = input.Next(0, job_.width, job_.height, &picture_, &seconds, error);
        }
        if (result != FrameSource::Result::kFrame) {
            if (result == FrameSource::Result::kEnd) *error = "the input holds no frames";
            return false;
        }
        renderer_->SetInput(picture_);
        ++frame_;
        return true;
    }

    void CountShown() {
        ++shownFrames_;
        if (shownFrames_ == 1) {
            // Scripts and tests wait for this line before they look.
            std::printf("first frame shown\n");
            std::fflush(stdout);
        }
        if (shownFrames_ == kSettledFrames) {
            // By now the effect's histories are warm: a screenshot taken after
            // this line shows the picture as it runs, however slow the machine.
            std::printf("%d frames shown\n", kSettledFrames);
            std::fflush(stdout);
        }
    }

    std::string Title() const {
        char timing[64];
        std::snprintf(timing, sizeof(timing), "%.1f ms/frame", frameMs_);
        std::string title = "kivfx live - " + description_.name + " - " + timing;
        if (!editable_.empty()) title += " - " + SelectedLine();
        if (paused_) title += " - paused";
        return title;
    }

    float ValueOf(const ParameterDescription& p) const {
        return renderer_->Plugin().GetParameter(renderer_->Instance(0), p.index);
    }

    std::string SelectedLine() const {
        const ParameterDescription& p = *editable_[selected_];
        return ParameterLine(p, ValueOf(p), selected_, editable_.size());
    }

    // The parameter chosen and its value, in the terminal.
    void Announce() const {
        if (editable_.empty()) return;
        std::printf("%s\n", SelectedLine().c_str());
        std::fflush(stdout);
    }

    const LiveOptions& options_;
    const PreparedJob& job_;
    const PluginDescription& description_;
    // Before the window: on an early return the window goes first, as the
    // renderer is made before it.
    std::unique_ptr<headless::Renderer> renderer_;
    Window window_;
    std::vector<const ParameterDescription*> editable_;
    std::size_t selected_ = 0;
    bool paused_ = false;
    std::string savePath_;
    bool savedOnce_ = false;
    Clock::time_point start_, lastTitle_;
    double frameMs_ = 0.0;  // smoothed
    double pausedAt_ = 0.0, pausedFor_ = 0.0;
    int frame_ = 0;  // input pictures taken
    int shownFrames_ = 0;
    Image picture_;
};

}  // namespace

int RunLive(const LiveOptions& options) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
        return Fail(
            "kivfx live needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set (on a "
            "machine without a screen: xvfb-run -s '-screen 0 1280x720x24' kivfx live ...; "
            "kivfx render works without one)");
    }
    const JobRequest request = RequestOf(options);
    PreparedJob job;
    JobFailure failure;
    if (!OpenPlugin(request, &job, &failure) || !OpenInput(request, false, &job, &failure))
        return Fail(failure.message, failure.exitCode);
    headless::RendererOptions rendererOptions;
    // The live window is for looking: the per-call state check is the
    // render command's job.
    rendererOptions.checkState = false;
    std::string error;
    std::unique_ptr<headless::Renderer> renderer = StartRenderer(job, rendererOptions, &error);
    if (!renderer) return Fail(error);
    LiveWindow live(options, job, std::move(renderer));
    // Only one context may be current on a thread across EGL and GLX.
    headless::GlContext::ReleaseCurrent();
    if (!live.Open(&error)) return Fail(error);
    return live.Run();
}

}  // namespace kivfx::tool
