#include "moverdeck/term/signal_restore.hpp"

#include <signal.h>

#include <cerrno>

#include "moverdeck/term/undo_stack.hpp"

namespace moverdeck::term {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_previous[std::size(kSignals)];
bool g_installed = false;

void on_signal(int sig) {
    restore_terminal();
    // SA_RESETHAND already put the default action back and SA_NODEFER leaves the signal
    // unblocked, so this ends the process the way the signal would have. A crash signal
    // raised by a faulting instruction also comes back when the handler returns.
    ::raise(sig);
}

}  // namespace

Result<void> install_restore_on_signals() {
    if (g_installed) return {};
    struct sigaction sa {};
    sa.sa_handler = &on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        if (::sigaction(kSignals[i], &sa, &g_previous[i]) != 0) {
            const int err = errno;
            for (std::size_t j = 0; j < i; ++j) ::sigaction(kSignals[j], &g_previous[j], nullptr);
            return Error::from_errno("installing signal handlers", err);
        }
    }
    g_installed = true;
    return {};
}

void remove_restore_on_signals() {
    if (!g_installed) return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_installed = false;
}

}  // namespace moverdeck::term
