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

std::deque<Key> g_keys;

extern "C" void OnKey(GLFWwindow* /*window*/, int key, int /*scancode*/, int action, int mods) {
    if (action != GLFW_PRESS && action != GLFW_REPEAT) return;
    const bool fine = (mods & GLFW_MOD_SHIFT) != 0;
    switch (key) {
        case GLFW_KEY_TAB:
            g_keys.push_back(fine ? Key::kPrevious : Key::kNext);
            break;
        case GLFW_KEY_DOWN:
            g_keys.push_back(Key::kNext);
            break;
        case GLFW_KEY_UP:
            g_keys.push_back(Key::kPrevious);
            break;
        case GLFW_KEY_RIGHT:
            g_keys.push_back(fine ? Key::kUpFine : Key::kUp);
            break;
        case GLFW_KEY_LEFT:
            g_keys.push_back(fine ? Key::kDownFine : Key::kDown);
            break;
        case GLFW_KEY_R:
            g_keys.push_back(Key::kReset);
            break;
        case GLFW_KEY_S:
            g_keys.push_back(Key::kSave);
            break;
        case GLFW_KEY_SPACE:
            g_keys.push_back(Key::kPause);
            break;
        case GLFW_KEY_ESCAPE:
        case GLFW_KEY_Q:
            g_keys.push_back(Key::kQuit);
            break;
        default:
            break;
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
    bool initialised_ = false;
    GLFWwindow* window_ = nullptr;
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
    if (!options.showField.empty()) setenv("FX_SHOW_FIELD", options.showField.c_str(), 1);

    std::string error;
    Session session;
    if (!OpenSession(options.pluginPath, &session, &error)) return Fail(error);
    if (!session.context)
        return Fail("cannot create the OpenGL 4.1 context: " + session.contextError);
    std::vector<ParameterValue> values;
    if (!StartingValues(session.description, options.preset, options.settings, &values, &error))
        return Fail(error, kExitUsage);
    std::unique_ptr<FrameSource> input = OpenSource({options.input, options.camera}, false, &error);
    if (!input) return Fail(error);
    int width = options.width, height = options.height;
    if (width == 0) {
        width = input->Width() > 0 ? input->Width() : kDemoWidth;
        height = input->Height() > 0 ? input->Height() : kDemoHeight;
    }

    headless::RendererOptions rendererOptions;
    rendererOptions.width = width;
    rendererOptions.height = height;
    // The live window is for looking: the per-call state check is the
    // render command's job.
    rendererOptions.checkState = false;
    auto renderer = headless::Renderer::Create(*session.library, rendererOptions, &error);
    if (!renderer) return Fail("cannot set up rendering: " + error);
    for (const ParameterValue& value : values) {
        if (!renderer->SetParameter(-1, value.index, value.value, &error)) return Fail(error);
    }
    std::vector<const ParameterDescription*> editable;
    for (const ParameterDescription& p : session.description.parameters) {
        if (IsSettable(p)) editable.push_back(&p);
    }
    // Only one context may be current on a thread across EGL and GLX.
    headless::GlContext::ReleaseCurrent();

    Window window;
    if (!window.Open(width, height, &error)) return Fail(error);
    InstallInterruptHandler(true);
    std::printf(
        "kivfx live: %s through %s, %dx%d\n"
        "keys: Up/Down or Tab choose a parameter, Left/Right change it (Shift: finer), R resets "
        "it, S saves a preset, Space pauses, Esc or Q quits\n",
        input->Describe().c_str(), session.description.name.c_str(), width, height);
    std::fflush(stdout);

    std::size_t selected = 0;
    bool paused = false;
    bool shown = false;
    int shownFrames = 0;
    constexpr int kSettledFrames = 10;
    std::string savePath =
        options.savePreset.empty() ? std::string(kDefaultPresetPath) : options.savePreset;
    bool savedOnce = false;  // later saves replace the file this window wrote
    const Clock::time_point start = Clock::now();
    Clock::time_point lastTitle = start;
    double frameMs = 0.0;  // smoothed
    double pausedAt = 0.0, pausedFor = 0.0;
    int frame = 0;
    Image picture;
    auto valueOf = [&](const ParameterDescription& p) {
        return renderer->Plugin().GetParameter(renderer->Instance(0), p.index);
    };
    auto announce = [&] {
        if (editable.empty()) return;
        const ParameterDescription& p = *editable[selected];
        std::printf("%s\n", ParameterLine(p, valueOf(p), selected, editable.size()).c_str());
        std::fflush(stdout);
    };
    announce();

    while (!window.ShouldClose() && !Interrupted()) {
        glfwPollEvents();
        const double now = std::chrono::duration<double>(Clock::now() - start).count();
        if (options.seconds > 0.0 && now >= options.seconds) break;
        bool quit = false;
        while (!g_keys.empty()) {
            const Key key = g_keys.front();
            g_keys.pop_front();
            if (key == Key::kQuit) quit = true;
            if (key == Key::kPause) {
                paused = !paused;
                if (paused) {
                    pausedAt = now;
                } else {
                    pausedFor += now - pausedAt;
                }
                std::printf("%s\n", paused ? "paused" : "running");
            }
            if (editable.empty()) continue;
            const ParameterDescription& p = *editable[selected];
            switch (key) {
                case Key::kNext:
                    selected = (selected + 1) % editable.size();
                    announce();
                    break;
                case Key::kPrevious:
                    selected = (selected + editable.size() - 1) % editable.size();
                    announce();
                    break;
                case Key::kUp:
                case Key::kDown:
                case Key::kUpFine:
                case Key::kDownFine:
                case Key::kReset: {
                    const float next =
                        key == Key::kReset ? p.defaultValue : Nudged(p, valueOf(p), key);
                    if (!renderer->SetParameter(-1, p.index, next, &error)) {
                        std::fprintf(stderr, "kivfx: %s\n", error.c_str());
                    }
                    announce();
                    break;
                }
                case Key::kSave:
                    // A file that was there before is never replaced: the
                    // first save picks a free name beside it and says so.
                    if (!savedOnce) savePath = UnusedPath(savePath);
                    if (WritePreset(savePath, session.description,
                                    ValuesInForce(*renderer, session.description), &error)) {
                        savedOnce = true;
                        std::printf("saved the preset %s\n", savePath.c_str());
                    } else {
                        std::fprintf(stderr, "kivfx: %s\n", error.c_str());
                    }
                    break;
                default:
                    break;
            }
            std::fflush(stdout);
        }
        if (quit) break;

        const Clock::time_point frameStart = Clock::now();
        const double hostTime = (paused ? pausedAt : now) - pausedFor;
        if (!paused || frame == 0) {
            double seconds = hostTime;
            FrameSource::Result result =
                input->Next(frame, width, height, &picture, &seconds, &error);
            if (result == FrameSource::Result::kEnd) {
                // A clip loops.
                if (!input->Rewind(&error)) return Fail(error);
                result = input->Next(0, width, height, &picture, &seconds, &error);
            }
            if (result != FrameSource::Result::kFrame) {
                return Fail(result == FrameSource::Result::kEnd ? "the input holds no frames"
                                                                : error);
            }
            renderer->SetInput(picture);
            ++frame;
        }
        if (!renderer->Process(hostTime, options.bpm, &error)) return Fail(error);
        const Image output = renderer->ReadOutput(0);
        headless::GlContext::ReleaseCurrent();
        window.Show(output);
        const double ms =
            std::chrono::duration<double, std::milli>(Clock::now() - frameStart).count();
        frameMs = frameMs == 0.0 ? ms : 0.9 * frameMs + 0.1 * ms;
        ++shownFrames;
        if (!shown) {
            // Scripts and tests wait for this line before they look.
            std::printf("first frame shown\n");
            std::fflush(stdout);
            shown = true;
        }
        if (shownFrames == kSettledFrames) {
            // By now the effect's histories are warm: a screenshot taken after
            // this line shows the picture as it runs, however slow the machine.
            std::printf("%d frames shown\n", kSettledFrames);
            std::fflush(stdout);
        }
        if (std::chrono::duration<double>(Clock::now() - lastTitle).count() >= kTitleSeconds) {
            lastTitle = Clock::now();
            char timing[64];
            std::snprintf(timing, sizeof(timing), "%.1f ms/frame", frameMs);
            std::string title = "kivfx live - " + session.description.name + " - " + timing;
            if (!editable.empty()) {
                const ParameterDescription& p = *editable[selected];
                title += " - " + ParameterLine(p, valueOf(p), selected, editable.size());
            }
            if (paused) title += " - paused";
            window.SetTitle(title);
        }
    }
    std::printf("closed after %d frame(s), %.1f ms a frame\n", frame, frameMs);
    renderer.reset();
    return 0;
}

}  // namespace kivfx::tool
