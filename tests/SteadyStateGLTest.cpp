// Once sizes are stable a frame allocates nothing and makes no GL object:
// a host calls us sixty times a second, and an allocation there is a stall
// waiting to happen on a loaded machine.
// This file replaces operator new and delete as a pair over malloc and free;
// GCC cannot see that they match where the standard containers inline them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>

#include <GL/glew.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "ffgl/Dispatch.h"
#include "ffgl/GLResources.h"
#include "headless/EglContext.h"
#include "tests/support/HostHarness.h"

#if defined(__SANITIZE_ADDRESS__)
#define KIVFX_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIVFX_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef KIVFX_COUNT_ALLOCATIONS
#define KIVFX_COUNT_ALLOCATIONS 1
#endif

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

#if KIVFX_COUNT_ALLOCATIONS
// Every C++ allocation of the process is counted; the GL driver's own
// (C) allocations are not, so this sees only ours. Under AddressSanitizer the
// sanitizer owns these functions (the driver's LLVM allocates through its
// forms), so only the plain build counts; the GL objects are checked in both.
void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#endif

namespace kivfx {
namespace {

TEST(SteadyStateGLTest, FramesAllocateNothingAndMakeNoGlObject) {
    headless::SharedContext().MakeCurrent();
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, float>> params;
        // An 8-bit host framebuffer takes the main pass drawn over the mask's
        // tiles only, through the cover target.
        GLenum framebuffer = GL_RGBA32F;
    };
    const std::vector<Case> cases = {
        {"defaults", {}},
        {"50%, motion reveal, 3D", {{"Render_Scale", 3}, {"Motion_Mode", 1}, {"Studio_3D", 0.6f}}},
        // Debris: the simulation, capture, tile lists and drawing, at the
        // host's size and through the render-size colour target.
        {"Sparks debris", {{"Material", 9}, {"Debris", 1}}},
        {"Sparks debris at 50%", {{"Material", 9}, {"Debris", 1}, {"Render_Scale", 3}}},
        {"defaults, 8-bit host", {}, GL_RGBA8},
        {"motion reveal, luma key, 8-bit host", {{"Motion_Mode", 1}, {"Mask_Source", 1}}, GL_RGBA8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::HostHarness host(test::InProcess, 96, 48, c.framebuffer);
        host.SetInput(96, 48, 128, 64, test::Performer(0, 96, 48));
        const ffgl::FFInstanceID id = host.Instantiate(96, 48);
        ASSERT_NE(id, nullptr);
        for (const auto& [name, value] : c.params) host.SetParam(id, host.ParamIndex(name), value);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(host.Process(id), ffgl::kSuccess);

        // The frames below go straight to plugMain, as a host calls it; the
        // test host's own bookkeeping would allocate.
        ffgl::FFGLTextureStruct* inputs[] = {&host.Input()};
        const ffgl::ProcessOpenGLStruct frame{1, inputs, host.Fbo()};
        ffgl::FFMixed arg;
        arg.PointerValue = const_cast<ffgl::ProcessOpenGLStruct*>(&frame);
        double time = 1.0;
        ffgl::FFMixed timeArg;
        timeArg.PointerValue = &time;
        glBindFramebuffer(GL_FRAMEBUFFER, host.Fbo());
        glViewport(0, 0, 96, 48);
        const int objectsBefore = ffgl::LiveGLObjects();
        const long allocationsBefore = g_allocations.load();
        for (int i = 0; i < 5; ++i) {
            time += 1.0 / 60.0;
            ffgl::Dispatch(ffgl::kSetTime, timeArg, id);
            EXPECT_EQ(ffgl::Dispatch(ffgl::kProcessOpenGL, arg, id).UIntValue, ffgl::kSuccess);
        }
        if (KIVFX_COUNT_ALLOCATIONS) {
            EXPECT_EQ(g_allocations.load() - allocationsBefore, 0);
        }
        EXPECT_EQ(ffgl::LiveGLObjects(), objectsBefore);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        host.Deinstantiate(id);
        EXPECT_EQ(host.Deviations(), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace kivfx
