#include "framework/passes/BodyPhysics.h"

#include <algorithm>

#include "framework/shaders/ShaderSources.h"

namespace kivfx::passes {

namespace {

// The physics rows; the variants without the window read no pre-pass.
constexpr UniformRow kFieldRow = Sampler("fieldTex", 0);
constexpr UniformRow kPhysRow = Sampler("physTex", 1);
constexpr UniformRow kPhysVRow = Sampler("physVTex", 2);
constexpr UniformRow kGradientRow = Sampler("gradTex", 3);
constexpr UniformRow kGradientMapRow = Uniform("gradMap");

}  // namespace

bool BodyPhysics::MakePrograms() {
    static constexpr auto kRows =
        Rows<kPhysN>({kFieldRow, kPhysRow, kPhysVRow, kGradientRow, kGradientMapRow,
                      Uniform("fieldTexel"), Uniform("dt"), Uniform("warm"), Uniform("inertia")});
    static constexpr auto kQuietRows =
        Rows<kPhysN>({kFieldRow, kPhysRow, kPhysVRow, Absent(kGradientRow), Absent(kGradientMapRow),
                      Uniform("fieldTexel"), Uniform("dt"), Uniform("warm"), Uniform("inertia")});
    static constexpr auto kGradientRows =
        Rows<kGradN>({Sampler("fieldTex", 0), Sampler("physVTex", 1), Uniform("fieldTexel"),
                      Uniform("dt"), Uniform("margin")});
    if (!physics_.Make("physics", shaders::PhysicsPass(), kRows) ||
        !gradient_.Make("physics differences",
                        AfterVersionLine(shaders::PhysicsPass(), "#define FX_PHYSICS_GRADIENT 1\n"),
                        kGradientRows)) {
        return false;
    }
    regions_.MakeQuietVariant(quiet_, "quiet physics", shaders::PhysicsPass(),
                              "#define FX_PHYSICS_QUIET 1\n", kQuietRows);
    return true;
}

bool BodyPhysics::LowPass::MakePrograms() {
    if (!on_) return true;
    static constexpr auto kRows = Rows<kInertiaN>({Sampler("physTex", 0), Uniform("aspYX")});
    return program_.Make("inertia low-pass", shaders::InertiaLowPass(), kRows);
}

bool BodyPhysics::LowPass::MakeTargets(int width, int height) {
    return !on_ || target_.Create(width, height, GL_RGBA16F);
}

void BodyPhysics::LowPass::ReleasePrograms() {
    program_.Release();
}

void BodyPhysics::LowPass::ReleaseTargets() {
    target_.Release();
}

bool BodyPhysics::MakeTargets(int width, int height) {
    if (!body_.targets[0].Create(width, height, GL_RGBA16F)) return false;
    if (!spring_.targets[0].Create(width, height, GL_RGBA16F)) return false;
    if (!lowPass_.MakeTargets(width, height)) return false;
    if (!body_.targets[1].Create(width, height, GL_RGBA16F)) return false;
    if (!spring_.targets[1].Create(width, height, GL_RGBA16F)) return false;
    if (!gradients_.Create(width + 2 * kGradientMargin, height + 2 * kGradientMargin, GL_RGBA32F)) {
        return false;
    }
    for (TargetPair* pair : {&body_, &spring_}) {
        pair->targets[0].Clear();
        pair->targets[1].Clear();
    }
    body_.Restart();
    // The tiles and the stencil are optional too: without them the
    // framebuffers carry no stencil and the physics runs everywhere.
    regions_.MakeTargets(width, height, kGradientMargin);
    for (int k = 0; k < 2; ++k) {
        if (!write_[k].Create({&spring_.targets[k], &body_.targets[k]}, regions_.Stencil())) {
            return false;
        }
    }
    return gradientWrite_.Create({&gradients_}, regions_.BorderedStencil());
}

bool BodyPhysics::TargetsExist() const {
    return body_.Exist() && spring_.Exist() && lowPass_.TargetsExist() && write_[0].Exists() &&
           write_[1].Exists() && gradientWrite_.Exists();
}

void BodyPhysics::ReleasePrograms() {
    physics_.Release();
    gradient_.Release();
    quiet_.Release();
    direct_.Release();
    regions_.ReleasePrograms();
}

void BodyPhysics::ReleaseTargets() {
    // The framebuffers first: they draw into the pairs' textures.
    write_[0].Release();
    write_[1].Release();
    gradientWrite_.Release();
    regions_.ReleaseTargets();
    gradients_.Release();
    body_.Release();
    spring_.Release();
    lowPass_.ReleaseTargets();
}

void BodyPhysics::Step(int out, const PassProgram<kPhysN>& program, float warm,
                       const FrameInfo& info, const ffgl::RenderTarget& maskField,
                       const ffgl::ScreenQuad& quad) {
    ffgl::ScopedProgramBinding use(program.Id());
    glUniform2f(program[kFieldTexel], info.fieldTexel[0], info.fieldTexel[1]);
    glUniform1f(program[kDt], info.interval);
    glUniform1f(program[kWarm], warm);
    glUniform1f(program[kInertia], info.params.inertia);
    const auto field = program.Bind(kField, maskField.Texture());
    const auto body = program.Bind(kPhys, body_.Current().Texture());
    const auto spring = program.Bind(kPhysV, spring_.Current().Texture());
    // Grid uv to the pre-pass's uv, past its margin.
    const float w = static_cast<float>(gradients_.Width());
    const float h = static_cast<float>(gradients_.Height());
    const auto margin = static_cast<float>(kGradientMargin);
    glUniform4f(program[kGradientMap], (w - 2.0f * margin) / w, (h - 2.0f * margin) / h, margin / w,
                margin / h);
    const auto gradients = program.Bind(kGradient, gradients_.Texture());
    // One run reads the current targets and writes both others, so both
    // halves of the state step from the same previous frame.
    DrawPass(write_[out], program.Id(), quad);
}

void BodyPhysics::Differences(const FrameInfo& info, const ffgl::RenderTarget& maskField,
                              const ffgl::ScreenQuad& quad) {
    ffgl::ScopedProgramBinding use(gradient_.Id());
    glUniform2f(gradient_[kGradTexel], info.fieldTexel[0], info.fieldTexel[1]);
    glUniform1f(gradient_[kGradDt], info.interval);
    glUniform1f(gradient_[kGradMargin], static_cast<float>(kGradientMargin));
    const auto field = gradient_.Bind(kGradField, maskField.Texture());
    const auto spring = gradient_.Bind(kGradPhysV, spring_.Current().Texture());
    DrawPass(gradientWrite_, gradient_.Id(), quad);
}

void BodyPhysics::Run(const FrameInfo& info, const ffgl::RenderTarget& maskField,
                      const ffgl::ScreenQuad& quad) {
    const int out = (body_.index + 1) & 1;
    if (!physics_.Exists() || !gradient_.Exists() || !body_.Exist() || !spring_.Exist() ||
        !write_[out].Exists() || !gradientWrite_.Exists() || !maskField.Exists()) {
        return;
    }
    static constexpr auto kDirectRows =
        Rows<kPhysN>({kFieldRow, kPhysRow, kPhysVRow, Absent(kGradientRow), Absent(kGradientMapRow),
                      Uniform("fieldTexel"), Uniform("dt"), Uniform("warm"), Uniform("inertia")});
    const bool direct =
        options_.directWindow &&
        direct_.Ensure("direct physics",
                       AfterVersionLine(shaders::PhysicsPass(), "#define FX_PHYSICS_DIRECT 1\n"),
                       kDirectRows);
    const PassProgram<kPhysN>& full = direct ? direct_.program : physics_;
    const float warm = body_.TakeWarm();
    if (!Culling()) {
        if (!direct) Differences(info, maskField, quad);
        Step(out, full, warm, info, maskField, quad);
    } else {
        // The window reads the signal (field g and a) and last frame's signal
        // (spring b and a) up to four texels away, plus the bilinear
        // neighbour: one tile of reach. Where all of them are zero the quiet
        // program gives the full program's very bits. The pre-pass's values
        // in a quiet tile are +0 for the same reason, so it draws only the
        // busy texels into a cleared target.
        const QuietRegions::Marked marked =
            regions_.Mark(write_[out], {maskField.Texture(), {0.0f, 1.0f, 0.0f, 1.0f}},
                          {spring_.Current().Texture(), {0.0f, 0.0f, 1.0f, 1.0f}}, 1, 1, quad,
                          direct ? nullptr : &gradientWrite_);
        marked.Busy();
        if (!direct) {
            gradients_.Clear();
            Differences(info, maskField, quad);
        }
        Step(out, full, warm, info, maskField, quad);
        marked.Quiet();
        Step(out, quiet_, warm, info, maskField, quad);
    }
    body_.Flip();
    spring_.Flip();

    // Only big frames filter the displacement here; smaller ones filter it
    // per pixel in the main pass, which is cheaper there.
    const PassProgram<LowPass::kInertiaN>& lowPass = lowPass_.program_;
    if (!lowPass_.on_ || !info.big || !(info.params.inertia > 0.0f) || !lowPass_.target_.Exists() ||
        !lowPass.Exists()) {
        return;
    }
    const float aspYX = static_cast<float>(info.hostViewport[3]) /
                        static_cast<float>(std::max(1, info.hostViewport[2]));
    ffgl::ScopedProgramBinding use(lowPass.Id());
    glUniform1f(lowPass[LowPass::kAspYX], aspYX);
    const auto body = lowPass.Bind(LowPass::kInertiaPhys, body_.Current().Texture());
    DrawPass(lowPass_.target_, lowPass.Id(), quad);
}

}  // namespace kivfx::passes
