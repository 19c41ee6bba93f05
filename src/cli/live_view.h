#pragma once
// The live view of a one-shot fetch or push whose standard output is a terminal: one status line
// at the bottom, redrawn about twice a second and at every change of the run's progress, with the
// log lines flowing above it. A pipe or a file gets nothing of it: there the view is not shown and
// the console sink is standard output's own.
#include <spdlog/common.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "log/run_progress.h"
#include "log/status_console.h"
#include "platform/terminal.h"

namespace tidelane {

class LiveView {
public:
    LiveView();
    // Ends the view, as end() does.
    ~LiveView();
    LiveView(const LiveView&) = delete;
    LiveView& operator=(const LiveView&) = delete;

    // The console sink for setup_logging: null when no view is shown.
    spdlog::sink_ptr console_sink() const;
    // Stops the redraws and takes the status line away, so that what follows (the summary, an
    // interrupt's message) starts on a clean line; the progress is no longer reported.
    void end();

private:
    void redraw_until_ended();
    void draw();

    platform::TerminalOutput terminal_;
    std::shared_ptr<StatusConsole> console_;
    std::shared_ptr<RunProgress> progress_;
    // Shared with the progress's change callback, which may outlive the view.
    struct Wake {
        std::mutex mutex;
        std::condition_variable cv;
        bool changed = false;
        bool ending = false;
    };
    std::shared_ptr<Wake> wake_ = std::make_shared<Wake>();
    std::thread redraws_;
};

}  // namespace tidelane
