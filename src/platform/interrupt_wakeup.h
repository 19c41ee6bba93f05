#pragma once
// What the child-process runner waits on besides the child, so that an interrupt ends its wait
// at once.
namespace tidelane::platform {

#ifdef _WIN32
// An event that is set when Ctrl+C arrives; null before install_interrupt_handler.
void* interrupt_wakeup_event();
#else
// Read end of a non-blocking self-pipe that becomes readable when the signal arrives; -1 before
// install_interrupt_handler.
int interrupt_wakeup_fd();
#endif

// Whether SIGINT (or SIGTERM) reached the one-shot handler.
bool interrupted_by_signal();

// Makes a waiting runner look at the interrupt state again; safe in a signal handler.
void wake_waiters();

}  // namespace tidelane::platform
