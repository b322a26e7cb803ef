#include "framework/passes/BodyPhysics.h"

#include <algorithm>
#include <string>

#include "framework/shaders/ShaderSources.h"

namespace kivfx::passes {

bool BodyPhysics::MakePhysicsProgram() {
    const PassProgram<kPhysN>::Names names = {"fieldTex", "physTex", "physVTex", "fieldTexel",
                                              "dt",       "warm",    "inertia"};
    if (!physics_.Make("physics", shaders::PhysicsPass(), names,
                       {{kField, 0}, {kPhys, 1}, {kPhysV, 2}})) {
        return false;
    }
    // Skipping quiet texels is only a saving: without these programs the
    // full physics runs everywhere.
    const std::string_view text = shaders::PhysicsPass();
    const std::size_t firstLine = text.find('\n') + 1;
    std::string quiet(text.substr(0, firstLine));
    quiet += "#define FX_PHYSICS_QUIET 1\n";
    quiet += text.substr(firstLine);
    if (quiet_.Make("quiet physics", quiet, names, {{kField, 0}, {kPhys, 1}, {kPhysV, 2}}) &&
        activity_.Make("activity tiles", shaders::ActivityTiles(),
                       {"firstTex", "secondTex", "firstChannels", "secondChannels", "tileSize"},
                       {{kFirst, 0}, {kSecond, 1}}) &&
        mark_.Make("activity stencil", shaders::ActivityStencil(), {"activityTex", "tileSize"},
                   {{kMarkActivity, 0}})) {
        return true;
    }
    quiet_.Release();
    activity_.Release();
    mark_.Release();
    return true;
}

bool BodyPhysics::MakeInertiaProgram() {
    return lowPass_.Make("inertia low-pass", shaders::InertiaLowPass(), {"physTex", "aspYX"},
                         {{kInertiaPhys, 0}});
}

bool BodyPhysics::MakeTargets(int width, int height, bool genericInertia) {
    if (!body_.targets[0].Create(width, height, GL_RGBA16F)) return false;
    if (!spring_.targets[0].Create(width, height, GL_RGBA16F)) return false;
    if (genericInertia && !inertia_.Create(width, height, GL_RGBA16F)) return false;
    if (!body_.targets[1].Create(width, height, GL_RGBA16F)) return false;
    if (!spring_.targets[1].Create(width, height, GL_RGBA16F)) return false;
    for (TargetPair* pair : {&body_, &spring_}) {
        pair->targets[0].Clear();
        pair->targets[1].Clear();
    }
    body_.warmup = 2;
    // The tiles and the stencil are optional too: without them the
    // framebuffers carry no stencil and the physics runs everywhere.
    const bool cull = tiles_.Create((width + kTileSize - 1) / kTileSize,
                                    (height + kTileSize - 1) / kTileSize, GL_RGBA8) &&
                      stencil_.Create(width, height);
    if (!cull) {
        tiles_.Release();
        stencil_.Release();
    }
    for (int k = 0; k < 2; ++k) {
        if (!write_[k].Create({&spring_.targets[k], &body_.targets[k]},
                              cull ? &stencil_ : nullptr)) {
            return false;
        }
    }
    return true;
}

bool BodyPhysics::TargetsExist(bool genericInertia) const {
    return body_.Exist() && spring_.Exist() && (!genericInertia || inertia_.Exists()) &&
           write_[0].Exists() && write_[1].Exists();
}

void BodyPhysics::ReleasePhysicsProgram() {
    physics_.Release();
    quiet_.Release();
    activity_.Release();
    mark_.Release();
}

void BodyPhysics::ReleaseTargetsAndInertia() {
    // The framebuffers first: they draw into the pairs' textures.
    write_[0].Release();
    write_[1].Release();
    stencil_.Release();
    tiles_.Release();
    body_.Release();
    spring_.Release();
    inertia_.Release();
    lowPass_.Release();
}

bool BodyPhysics::Culling() const {
    return cullQuiet_ && quiet_.Exists() && activity_.Exists() && mark_.Exists() &&
           tiles_.Exists() && stencil_.Exists();
}

void BodyPhysics::Step(int out, const PassProgram<kPhysN>& program, float warm,
                       const FrameInfo& info, const ffgl::Plugin& fx,
                       const ffgl::RenderTarget& maskField) {
    ffgl::ScopedProgramBinding use(program.Id());
    glUniform2f(program[kFieldTexel], info.fieldTexel[0], info.fieldTexel[1]);
    glUniform1f(program[kDt], info.interval);
    glUniform1f(program[kWarm], warm);
    glUniform1f(program[kInertia], info.inertia);
    ffgl::ScopedTextureBinding field(0, maskField.Texture());
    ffgl::ScopedTextureBinding body(1, body_.Current().Texture());
    ffgl::ScopedTextureBinding spring(2, spring_.Current().Texture());
    // One run reads the current targets and writes both others, so both
    // halves of the state step from the same previous frame.
    DrawPass(write_[out], program.Id(), fx.Quad());
}

void BodyPhysics::Run(const FrameInfo& info, const ffgl::Plugin& fx,
                      const ffgl::RenderTarget& maskField, bool genericInertia) {
    const int out = (body_.index + 1) & 1;
    if (!physics_.Exists() || !body_.Exist() || !spring_.Exist() || !write_[out].Exists() ||
        !maskField.Exists()) {
        return;
    }
    const float warm = body_.TakeWarm();
    if (!Culling()) {
        Step(out, physics_, warm, info, fx, maskField);
    } else {
        // The window reads the signal (field g and a) and last frame's signal
        // (spring b and a); where all of them are zero the quiet program
        // gives the full program's very bits.
        {
            ffgl::ScopedProgramBinding use(activity_.Id());
            glUniform4f(activity_[kFirstChannels], 0.0f, 1.0f, 0.0f, 1.0f);
            glUniform4f(activity_[kSecondChannels], 0.0f, 0.0f, 1.0f, 1.0f);
            glUniform1i(activity_[kActivityTile], kTileSize);
            ffgl::ScopedTextureBinding first(0, maskField.Texture());
            ffgl::ScopedTextureBinding second(1, spring_.Current().Texture());
            DrawPass(tiles_, activity_.Id(), fx.Quad());
        }
        ffgl::ScopedFramebufferBinding fbo(write_[out].Framebuffer());
        ffgl::ScopedStencilTest stencil;
        glStencilMask(0xFF);
        const GLint zero = 0;
        glClearBufferiv(GL_STENCIL, 0, &zero);
        {
            // The mark's colour lands in the targets but is overwritten below:
            // every texel passes exactly one of the two stencil tests.
            glStencilFunc(GL_ALWAYS, 1, 0xFF);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
            ffgl::ScopedProgramBinding use(mark_.Id());
            glUniform1i(mark_[kMarkTileSize], kTileSize);
            ffgl::ScopedTextureBinding activity(0, tiles_.Texture());
            DrawPass(write_[out], mark_.Id(), fx.Quad());
        }
        glStencilMask(0);
        glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        glStencilFunc(GL_EQUAL, 1, 0xFF);
        Step(out, physics_, warm, info, fx, maskField);
        glStencilFunc(GL_EQUAL, 0, 0xFF);
        Step(out, quiet_, warm, info, fx, maskField);
    }
    body_.Flip();
    spring_.Flip();

    // Only big frames filter the displacement here; smaller ones filter it
    // per pixel in the main pass, which is cheaper there.
    if (!genericInertia || !info.big || !(info.inertia > 0.0f) || !inertia_.Exists() ||
        !lowPass_.Exists()) {
        return;
    }
    const float aspYX = static_cast<float>(info.hostViewport[3]) /
                        static_cast<float>(std::max(1, info.hostViewport[2]));
    ffgl::ScopedProgramBinding use(lowPass_.Id());
    glUniform1f(lowPass_[kAspYX], aspYX);
    ffgl::ScopedTextureBinding body(0, body_.Current().Texture());
    DrawPass(inertia_, lowPass_.Id(), fx.Quad());
}

}  // namespace kivfx::passes
