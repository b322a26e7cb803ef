/*
 * Builds pass programs with their uniform tables, puts lines right after a shader's version line,
 * and draws the screen quad into a target. MakePassProgram compiles first and then fills
 * `locations` in row order, so that array needs at least `count` entries. Both DrawPass overloads
 * share DrawInto. It binds the framebuffer, viewport and program only for the one draw.
 */
#include "framework/passes/Pass.h"

#include <string>

#include "ffgl/Log.h"
#include "framework/shaders/ShaderSources.h"

namespace kivfx::passes {

bool MakePassProgram(ffgl::Program& program, std::string_view pass, std::string_view fragment,
                     const UniformRow* rows, GLint* locations, std::size_t count,
                     std::string_view vertex) {
    if (!program.Compile(vertex.empty() ? shaders::PassVertex() : vertex, fragment, pass)) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const UniformRow& row = rows[i];
        // Each slot starts at -1, so an absent row keeps -1, which GL ignores when a uniform is
        // written.
        locations[i] = -1;
        if (row.need == UniformRow::Need::kAbsent) continue;
        locations[i] = glGetUniformLocation(program.Id(), row.name);
        // An optional uniform that the variant compiled out also stays -1, with no error.
        if (locations[i] < 0 && row.need == UniformRow::Need::kRequired) {
            ffgl::ReportError("KivFX: the " + std::string(pass) + " program has no uniform \"" +
                              row.name + "\"");
            // On failure the program is released, so Exists() reports false.
            program.Release();
            return false;
        }
        // Samplers keep their units for the program's life.
        if (row.unit >= 0) glProgramUniform1i(program.Id(), locations[i], row.unit);
    }
    return true;
}

std::string AfterVersionLine(std::string_view text, std::string_view lines) {
    // When the text has no newline, find returns npos and npos + 1 wraps to 0, so the lines go at
    // the very front. For "#version 330\n…" firstLine is 13.
    const std::size_t firstLine = text.find('\n') + 1;
    std::string out(text.substr(0, firstLine));
    out += lines;
    out += text.substr(firstLine);
    return out;
}

namespace {

void DrawInto(GLuint framebuffer, int width, int height, GLuint program,
              const ffgl::ScreenQuad& quad) {
    // The scoped bindings restore the previous state when they go, in reverse order.
    ffgl::ScopedFramebufferBinding fbo(framebuffer);
    ffgl::ScopedViewport viewport(0, 0, width, height);
    ffgl::ScopedProgramBinding use(program);
    quad.Draw();
}

}  // namespace

void DrawPass(const ffgl::RenderTarget& target, GLuint program, const ffgl::ScreenQuad& quad) {
    DrawInto(target.Framebuffer(), target.Width(), target.Height(), program, quad);
}

void DrawPass(const ffgl::MultiTargetFramebuffer& targets, GLuint program,
              const ffgl::ScreenQuad& quad) {
    DrawInto(targets.Framebuffer(), targets.Width(), targets.Height(), program, quad);
}

}  // namespace kivfx::passes
