// What a long render tells the person waiting for it, and how it stops when
// asked to: a bar redrawn in place on a terminal, a plain line a second when
// standard error is a log, nothing with --quiet; Ctrl-C sets a flag the frame
// loop reads between frames, so the output is finished properly.
#pragma once

#include <chrono>
#include <string>

namespace kivfx::tool {

// SIGINT and SIGTERM set the flag instead of ending the process (and, unless
// quiet, say so). A second SIGINT ends it at once, as usual, after removing
// the file given to RemoveOnSecondInterrupt.
void InstallInterruptHandler(bool quiet);
bool Interrupted();
// The unfinished file a second Ctrl-C must not leave behind; empty: none.
void RemoveOnSecondInterrupt(const std::string& path);

class Progress {
public:
    enum class Mode { kAuto, kQuiet };
    // total: frames expected, 0 when not known (a camera, or an input that
    // does not say).
    Progress(int total, Mode mode);
    void Update(int done);
    // Ends the bar's line on a terminal.
    void Finish();

    // "[#######.....]  120/480  23.5 fps  0:15 left" (the bar only with a
    // known total).
    static std::string Line(int done, int total, double fps, bool bar);

private:
    int total_;
    bool quiet_;
    bool terminal_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastShown_;
};

}  // namespace kivfx::tool
