// A program cache between the plugin and the GL driver, for the fuzzer only.
// Making an instance costs about 100 ms of linking and, at its first frame,
// as much again for llvmpipe to build its shader variants; the fuzzer makes
// instances all the time, always from the same few program texts. A program
// the plugin deletes is kept instead, its uniforms put back to their values
// right after linking, and handed out again when the plugin next builds a
// program from the same texts and attribute bindings, which makes linking it
// again unnecessary. What the plugin can observe is what a fresh link gives:
// the same texts, bindings, link status, log and uniform values; only the
// name differs, and llvmpipe's compiled variants come along. A shader's text
// and compile reach the driver only when a real link or a query needs them;
// the compile status of a text that compiled before is answered here.
#pragma once

#include <cstddef>

namespace kivfx::fuzz {

// Wraps the GL entry points the program owners call (GLEW's function
// pointers, so every caller in the process goes through it). Needs the entry
// points loaded and a current context; call once.
void InstallProgramRecycler();

// Programs handed out again instead of linked, since installation.
std::size_t RecycledPrograms();

}  // namespace kivfx::fuzz
