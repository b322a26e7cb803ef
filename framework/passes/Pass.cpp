#include "framework/passes/Pass.h"

#include <string>

#include "ffgl/Log.h"
#include "framework/shaders/ShaderSources.h"

namespace kivfx::passes {

float ParamOr(const ffgl::Plugin& fx, std::string_view name, float fallback) {
    const ffgl::Param* p = fx.FindParam(name);
    return p != nullptr ? p->Value() : fallback;
}

bool MakePassProgram(ffgl::Program& program, std::string_view pass, std::string_view fragment,
                     const char* const* names, GLint* locations, std::size_t count) {
    if (!program.Compile(shaders::PassVertex(), fragment)) return false;
    for (std::size_t i = 0; i < count; ++i) {
        locations[i] = glGetUniformLocation(program.Id(), names[i]);
        if (locations[i] < 0) {
            ffgl::ReportError("KivFX: the " + std::string(pass) + " program has no uniform \"" +
                              names[i] + "\"");
            program.Release();
            return false;
        }
    }
    return true;
}

void DrawPass(const ffgl::RenderTarget& target, GLuint program, const ffgl::ScreenQuad& quad) {
    ffgl::ScopedFramebufferBinding fbo(target.Framebuffer());
    ffgl::ScopedViewport viewport(0, 0, target.Width(), target.Height());
    ffgl::ScopedProgramBinding use(program);
    quad.Draw();
}

}  // namespace kivfx::passes
