#include "cli/live_view.h"

#include <chrono>

#include "log/status_line.h"

namespace tidelane {
namespace {

using namespace std::chrono_literals;

constexpr auto kRedrawEvery = 500ms;
// Changes come in bursts (a repository's git commands follow each other closely): they are
// drawn together, at most this often.
constexpr auto kRedrawAtMost = 100ms;
// Terminals that do not say their width are taken to be this wide.
constexpr std::size_t kUnknownColumns = 80;

}  // namespace

LiveView::LiveView() {
    if (terminal_.kind() == platform::TerminalKind::none) return;
    console_ = std::make_shared<StatusConsole>(terminal_.kind(), platform::write_standard_output);
    progress_ = std::make_shared<RunProgress>([wake = wake_] {
        {
            std::lock_guard lock(wake->mutex);
            wake->changed = true;
        }
        wake->cv.notify_one();
    });
    set_current_progress(progress_);
    redraws_ = std::thread([this] { redraw_until_ended(); });
}

LiveView::~LiveView() { end(); }

spdlog::sink_ptr LiveView::console_sink() const {
    if (!console_) return nullptr;
    return std::make_shared<StatusConsoleSink>(console_);
}

void LiveView::end() {
    if (!redraws_.joinable()) return;
    set_current_progress(nullptr);
    {
        std::lock_guard lock(wake_->mutex);
        wake_->ending = true;
    }
    wake_->cv.notify_one();
    redraws_.join();
    console_->clear();
}

void LiveView::redraw_until_ended() {
    Wake& wake = *wake_;
    std::unique_lock lock(wake.mutex);
    while (!wake.ending) {
        wake.cv.wait_for(lock, kRedrawEvery, [&] { return wake.changed || wake.ending; });
        if (wake.ending) break;
        wake.changed = false;
        lock.unlock();
        draw();
        lock.lock();
        wake.cv.wait_for(lock, kRedrawAtMost, [&] { return wake.ending; });
    }
}

void LiveView::draw() {
    const ProgressSnapshot snapshot = progress_->snapshot();
    // Nothing to show until the run has said how many repositories it has.
    if (snapshot.total == 0) return;
    const std::size_t columns = platform::terminal_columns();
    // One column short of the width: a line that fills it would wrap on some terminals.
    console_->show(status_line_text(snapshot, (columns > 1 ? columns : kUnknownColumns) - 1));
}

}  // namespace tidelane
