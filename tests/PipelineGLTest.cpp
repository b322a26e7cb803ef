// Whole frames through the dispatcher behind plugMain, in this process so that
// the shared target registry and the GL object count can be inspected: the
// main target per render scale, target sharing, clean-up, the GL state left to
// the host, and the look of the Flow effect as properties.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ffgl/Dispatch.h"
#include "ffgl/GLResources.h"
#include "framework/FXBase.h"
#include "framework/SharedTargets.h"
#include "headless/EglContext.h"
#include "headless/GlStateCheck.h"

namespace kivfx {

namespace {

using Pixel = std::array<std::uint8_t, 4>;
using PixelFunction = std::function<Pixel(int x, int y)>;

enum ParamIndex : std::uint32_t {
    kBodyShow = 8,
    kScope = 20,
    kRenderScale = 23,
};

// A VJ host in miniature: a padded input texture, its own framebuffer with a
// sentinel colour, and a state check around every call.
class MiniHost {
public:
    MiniHost(int inputWidth, int inputHeight, int outputWidth, int outputHeight)
        : inputWidth_(inputWidth),
          inputHeight_(inputHeight),
          outputWidth_(outputWidth),
          outputHeight_(outputHeight) {
        // Allocated larger than the picture, as hosts do.
        hardwareWidth_ = inputWidth + 13;
        hardwareHeight_ = inputHeight + 7;
        glGenTextures(1, &input_);
        glBindTexture(GL_TEXTURE_2D, input_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, hardwareWidth_, hardwareHeight_, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenTextures(1, &colour_);
        glBindTexture(GL_TEXTURE_2D, colour_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, outputWidth, outputHeight, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &fbo_);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_, 0);
        glViewport(0, 0, outputWidth, outputHeight);
        texture_ = {static_cast<std::uint32_t>(inputWidth), static_cast<std::uint32_t>(inputHeight),
                    static_cast<std::uint32_t>(hardwareWidth_),
                    static_cast<std::uint32_t>(hardwareHeight_), input_};
        texturePointer_ = &texture_;
    }
    ~MiniHost() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo_);
        glDeleteTextures(1, &colour_);
        glDeleteTextures(1, &input_);
    }
    MiniHost(const MiniHost&) = delete;
    MiniHost& operator=(const MiniHost&) = delete;

    void Upload(const PixelFunction& pixel) {
        std::vector<std::uint8_t> data(static_cast<std::size_t>(inputWidth_ * inputHeight_) * 4);
        for (int y = 0; y < inputHeight_; ++y) {
            for (int x = 0; x < inputWidth_; ++x) {
                const Pixel p = pixel(x, y);
                std::copy(p.begin(), p.end(),
                          &data[static_cast<std::size_t>(y * inputWidth_ + x) * 4]);
            }
        }
        glBindTexture(GL_TEXTURE_2D, input_);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, inputWidth_, inputHeight_, GL_RGBA,
                        GL_UNSIGNED_BYTE, data.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    // Fills the host framebuffer with a colour no frame of ours produces.
    void FillSentinel() {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glClearColor(0.2f, 0.4f, 0.6f, 0.8f);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(0, 0, 0, 0);
    }

    // Every plugMain call goes through here: the host's framebuffer and
    // viewport are bound, and the state must be the same afterwards.
    ffgl::FFMixed Call(std::uint32_t code, ffgl::FFMixed input, ffgl::FFInstanceID id) {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glViewport(0, 0, viewportWidth_, viewportHeight_);
        const headless::GlState before = headless::CaptureGlState();
        const ffgl::FFMixed result = ffgl::Dispatch(code, input, id);
        for (const std::string& d : headless::CompareGlState(before, headless::CaptureGlState())) {
            ADD_FAILURE() << "after code " << code << ": " << d;
        }
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "after code " << code;
        return result;
    }
    static ffgl::FFMixed P(const void* p) {
        ffgl::FFMixed m{};
        m.PointerValue = const_cast<void*>(p);
        return m;
    }

    ffgl::FFInstanceID Instantiate() {
        ffgl::FFGLViewportStruct viewport{0, 0, static_cast<std::uint32_t>(outputWidth_),
                                          static_cast<std::uint32_t>(outputHeight_)};
        const ffgl::FFMixed r = Call(ffgl::kInstantiateGL, P(&viewport), nullptr);
        EXPECT_NE(r.UIntValue, ffgl::kFail);
        return r.PointerValue;
    }
    void Deinstantiate(ffgl::FFInstanceID id) {
        EXPECT_EQ(Call(ffgl::kDeinstantiateGL, P(nullptr), id).UIntValue, ffgl::kSuccess);
    }
    void Set(ffgl::FFInstanceID id, std::uint32_t index, float value) {
        ffgl::SetParameterStruct s{};
        s.ParameterNumber = index;
        std::memcpy(&s.NewParameterValue.UIntValue, &value, sizeof value);
        EXPECT_EQ(Call(ffgl::kSetParameter, P(&s), id).UIntValue, ffgl::kSuccess);
    }
    void SetViewport(int width, int height) {
        viewportWidth_ = width;
        viewportHeight_ = height;
    }
    std::uint32_t Process(ffgl::FFInstanceID id, double seconds = 0.0, bool withInput = true) {
        Call(ffgl::kSetTime, P(&seconds), id);
        ffgl::ProcessOpenGLStruct frame{withInput ? 1u : 0u, withInput ? &texturePointer_ : nullptr,
                                        fbo_};
        return Call(ffgl::kProcessOpenGL, P(&frame), id).UIntValue;
    }
    std::vector<Pixel> Read() const {
        std::vector<Pixel> pixels(static_cast<std::size_t>(viewportWidth_ * viewportHeight_));
        GLint previous = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
        glReadPixels(0, 0, viewportWidth_, viewportHeight_, GL_RGBA, GL_UNSIGNED_BYTE,
                     pixels.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
        return pixels;
    }
    ffgl::FFGLTextureStruct& Texture() { return texture_; }
    GLuint Fbo() const { return fbo_; }

private:
    int inputWidth_, inputHeight_, outputWidth_, outputHeight_;
    int hardwareWidth_ = 0, hardwareHeight_ = 0;
    int viewportWidth_ = outputWidth_, viewportHeight_ = outputHeight_;
    GLuint input_ = 0, colour_ = 0, fbo_ = 0;
    ffgl::FFGLTextureStruct texture_{};
    ffgl::FFGLTextureStruct* texturePointer_ = nullptr;
};

const Pixel kSentinel = {51, 102, 153, 204};

Pixel OpaqueGradient(int x, int y) {
    return {static_cast<std::uint8_t>(x * 3 % 256), static_cast<std::uint8_t>(y * 5 % 256), 160,
            255};
}

Pixel Transparent(int, int) {
    return {0, 0, 0, 0};
}

bool ValidPremultiplied(const std::vector<Pixel>& pixels) {
    return std::all_of(pixels.begin(), pixels.end(),
                       [](const Pixel& p) { return p[0] <= p[3] && p[1] <= p[3] && p[2] <= p[3]; });
}

class PipelineGLTest : public ::testing::Test {
protected:
    void SetUp() override { headless::SharedContext().MakeCurrent(); }
};

TEST_F(PipelineGLTest, FrameWithoutInputFailsAndDrawsNothing) {
    MiniHost host(48, 32, 48, 32);
    host.Upload(OpaqueGradient);
    ffgl::FFInstanceID id = host.Instantiate();
    ASSERT_NE(id, nullptr);
    ffgl::FFGLTextureStruct& texture = host.Texture();
    const ffgl::FFGLTextureStruct good = texture;
    GLuint notATexture = 0;
    glGenBuffers(1, &notATexture);  // a name, but not a texture's

    const std::vector<std::function<void()>> spoil = {
        [] {},                                         // no input at all
        [&] { texture.Handle = 0; },                   // handle 0
        [&] { texture.Handle = notATexture + 1000; },  // a name that is no texture
        [&] { texture.Width = 0; },                    // empty picture
    };
    for (std::size_t i = 0; i < spoil.size(); ++i) {
        SCOPED_TRACE(i);
        texture = good;
        spoil[i]();
        host.FillSentinel();
        EXPECT_EQ(host.Process(id, 0.0, i != 0), ffgl::kFail);
        for (const Pixel& p : host.Read()) ASSERT_EQ(p, kSentinel);
    }
    texture = good;
    EXPECT_EQ(host.Process(id), ffgl::kSuccess);
    glDeleteBuffers(1, &notATexture);
    host.Deinstantiate(id);
}

TEST_F(PipelineGLTest, MainTargetFollowsRenderScale) {
    // Transparent input with Scope "Person": the correct output is transparent
    // black everywhere, so any sentinel pixel left shows an unwritten pixel.
    struct Case {
        float scale;
        std::size_t sharedEntries;
        int targetWidth, targetHeight;
    };
    const std::vector<Case> cases = {
        {1.0f, 0, 0, 0},    // "Full": straight into the host framebuffer
        {3.0f, 1, 40, 25},  // "50%" of 80 x 50
        {2.0f, 1, 60, 38},  // "75%": lround(37.5)
        {0.0f, 0, 0, 0},    // "Auto" at this size is full size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        const std::size_t entriesBefore = SharedTargetCount();
        MiniHost host(80, 50, 80, 50);
        host.Upload(Transparent);
        ffgl::FFInstanceID id = host.Instantiate();
        ASSERT_NE(id, nullptr);
        host.Set(id, kRenderScale, c.scale);
        host.FillSentinel();
        ASSERT_EQ(host.Process(id), ffgl::kSuccess);
        for (const Pixel& p : host.Read()) ASSERT_EQ(p, (Pixel{0, 0, 0, 0}));
        EXPECT_EQ(SharedTargetCount(), entriesBefore + c.sharedEntries);
        const auto* fx = static_cast<FXBase*>(static_cast<ffgl::Plugin*>(id));
        const ffgl::RenderTarget* target = fx->ScaledTargetSlot().Target();
        if (c.sharedEntries != 0) {
            ASSERT_NE(target, nullptr);
            EXPECT_EQ(target->Width(), c.targetWidth);
            EXPECT_EQ(target->Height(), c.targetHeight);
            EXPECT_EQ(target->Format(), static_cast<GLenum>(GL_RGBA8));
        } else {
            EXPECT_EQ(target, nullptr);
        }
        host.Deinstantiate(id);
        EXPECT_EQ(SharedTargetCount(), entriesBefore);
    }
}

TEST_F(PipelineGLTest, InstancesShareRenderSizeTargetsPerContext) {
    const std::size_t entriesBefore = SharedTargetCount();
    MiniHost host(64, 36, 64, 36);
    host.Upload(OpaqueGradient);
    ffgl::FFInstanceID a = host.Instantiate();
    ffgl::FFInstanceID b = host.Instantiate();
    ASSERT_TRUE(a != nullptr && b != nullptr);
    for (auto* id : {a, b}) {
        host.Set(id, kRenderScale, 3.0f);
        ASSERT_EQ(host.Process(id), ffgl::kSuccess);
    }
    const auto slot = [](ffgl::FFInstanceID id) {
        return static_cast<FXBase*>(static_cast<ffgl::Plugin*>(id))->ScaledTargetSlot().entry;
    };
    ASSERT_NE(slot(a), nullptr);
    EXPECT_EQ(slot(a), slot(b));
    EXPECT_EQ(slot(a)->referenceCount, 2);
    EXPECT_EQ(SharedTargetCount(), entriesBefore + 1);

    // A new render size moves an instance to another entry.
    host.SetViewport(40, 36);
    ASSERT_EQ(host.Process(b), ffgl::kSuccess);
    EXPECT_NE(slot(a), slot(b));
    EXPECT_EQ(slot(a)->referenceCount, 1);
    EXPECT_EQ(slot(b)->width, 20);
    EXPECT_EQ(SharedTargetCount(), entriesBefore + 2);
    host.SetViewport(64, 36);

    // An instance on another context never shares, whatever its size.
    std::string error;
    auto other = headless::GlContext::Create(&error);
    ASSERT_NE(other, nullptr) << error;
    ffgl::FFInstanceID c = nullptr;
    {
        MiniHost otherHost(64, 36, 64, 36);
        otherHost.Upload(OpaqueGradient);
        c = otherHost.Instantiate();
        ASSERT_NE(c, nullptr);
        otherHost.Set(c, kRenderScale, 3.0f);
        ASSERT_EQ(otherHost.Process(c), ffgl::kSuccess);
        EXPECT_NE(slot(c), slot(a));
        EXPECT_EQ(slot(c)->referenceCount, 1);
        EXPECT_EQ(SharedTargetCount(), entriesBefore + 3);
        otherHost.Deinstantiate(c);
    }
    headless::SharedContext().MakeCurrent();
    EXPECT_EQ(SharedTargetCount(), entriesBefore + 2);

    host.Deinstantiate(b);
    EXPECT_EQ(SharedTargetCount(), entriesBefore + 1);
    EXPECT_EQ(slot(a)->referenceCount, 1);
    host.Deinstantiate(a);
    EXPECT_EQ(SharedTargetCount(), entriesBefore);
}

TEST_F(PipelineGLTest, CleanUpFreesEveryObject) {
    const int liveBefore = ffgl::LiveGLObjects();
    {
        MiniHost host(64, 36, 64, 36);
        host.Upload(OpaqueGradient);
        ffgl::FFInstanceID id = host.Instantiate();
        ASSERT_NE(id, nullptr);
        // Frames at every scale make every kind of target there is so far.
        for (float scale : {0.0f, 1.0f, 2.0f, 3.0f}) {
            host.Set(id, kRenderScale, scale);
            ASSERT_EQ(host.Process(id, scale), ffgl::kSuccess);
        }
        EXPECT_GT(ffgl::LiveGLObjects(), liveBefore);
        host.Deinstantiate(id);
        // De-instantiating without any frame frees what instantiation made.
        ffgl::FFInstanceID idle = host.Instantiate();
        ASSERT_NE(idle, nullptr);
        host.Deinstantiate(idle);
    }
    EXPECT_EQ(ffgl::LiveGLObjects(), liveBefore);
}

TEST_F(PipelineGLTest, FlowLookProperties) {
    struct Case {
        const char* what;
        PixelFunction input;
        float scope;
        float bodyShow;
        std::function<void(const std::vector<Pixel>&)> check;
    };
    const auto countVisible = [](const std::vector<Pixel>& px, int x0, int x1, int y0, int y1,
                                 int width) {
        int n = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) n += px[static_cast<std::size_t>(y * width + x)][3] > 8;
        }
        return n;
    };
    const int w = 96, h = 64;
    const std::vector<Case> cases = {
        {"person, transparent input: nothing", Transparent, 1, 0,
         [](const std::vector<Pixel>& px) {
             for (const Pixel& p : px) ASSERT_EQ(p, (Pixel{0, 0, 0, 0}));
         }},
        {"full frame, transparent input: strands everywhere", Transparent, 0, 0,
         [&](const std::vector<Pixel>& px) {
             // Every quadrant holds strands, and transparent gaps between them.
             for (int qx = 0; qx < 2; ++qx) {
                 for (int qy = 0; qy < 2; ++qy) {
                     const int n = countVisible(px, qx * w / 2, (qx + 1) * w / 2, qy * h / 2,
                                                (qy + 1) * h / 2, w);
                     EXPECT_GT(n, 0) << qx << "," << qy;
                     EXPECT_LT(n, w * h / 4) << qx << "," << qy;
                 }
             }
         }},
        {"body show on opaque input: opaque", OpaqueGradient, 1, 1,
         [](const std::vector<Pixel>& px) {
             for (const Pixel& p : px) ASSERT_EQ(p[3], 255);
         }},
        {"defaults on opaque input: strands only", OpaqueGradient, 1, 0,
         [&](const std::vector<Pixel>& px) {
             const int n = countVisible(px, 0, w, 0, h, w);
             EXPECT_GT(n, 0);
             EXPECT_LT(n, w * h);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MiniHost host(w, h, w, h);
        host.Upload(c.input);
        ffgl::FFInstanceID id = host.Instantiate();
        ASSERT_NE(id, nullptr);
        host.Set(id, kScope, c.scope);
        host.Set(id, kBodyShow, c.bodyShow);
        host.FillSentinel();
        ASSERT_EQ(host.Process(id, 1.0), ffgl::kSuccess);
        const std::vector<Pixel> pixels = host.Read();
        EXPECT_TRUE(ValidPremultiplied(pixels));
        c.check(pixels);
        host.Deinstantiate(id);
    }
}

}  // namespace
}  // namespace kivfx
