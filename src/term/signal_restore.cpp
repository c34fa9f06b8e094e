#include "moverdeck/term/signal_restore.hpp"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <vector>

#include "moverdeck/term/undo_stack.hpp"

namespace moverdeck::term {
namespace {

// Signals whose default action ends the process, SIGPIPE aside: the program ignores that
// one. A crash signal raised by a fault cannot be ignored, so its handler is installed even
// over SIG_IGN.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP,  SIGINT,  SIGQUIT,   SIGUSR1, SIGUSR2,
                                  SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGSYS,
                                  SIGTRAP, SIGSTKFLT, SIGPWR,  SIGIO};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

struct sigaction g_previous[NSIG];
bool g_ours[NSIG];
bool g_installed = false;

void on_signal(int sig) {
    restore_terminal();
    // SA_RESETHAND already put the default action back. Every handled signal is blocked
    // while this runs, so the signal raised again is delivered when the handler returns and
    // ends the process the way it would have; a crash signal raised by a fault also comes
    // back when the faulting instruction runs again.
    ::raise(sig);
}

std::vector<int> handled_signals() {
    std::vector<int> out(std::begin(kEndingSignals), std::end(kEndingSignals));
    out.insert(out.end(), std::begin(kCrashSignals), std::end(kCrashSignals));
    // Real-time signals end the process by default too; their range is known only at run
    // time (the C library keeps the first few for itself).
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) out.push_back(sig);
    return out;
}

bool is_crash_signal(int sig) {
    for (const int s : kCrashSignals)
        if (s == sig) return true;
    return false;
}

sigset_t ending_signals_sent_from_outside() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : handled_signals())
        if (!is_crash_signal(sig)) sigaddset(&set, sig);
    return set;
}

void put_back_previous() {
    for (int sig = 0; sig < NSIG; ++sig)
        if (g_ours[sig]) {
            ::sigaction(sig, &g_previous[sig], nullptr);
            g_ours[sig] = false;
        }
}

}  // namespace

Result<void> install_restore_on_signals() {
    if (g_installed) return {};
    const std::vector<int> signals = handled_signals();
    struct sigaction sa {};
    sa.sa_handler = &on_signal;
    // One restore at a time per thread: a second signal waits until the first is done.
    sigemptyset(&sa.sa_mask);
    for (const int sig : signals) sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = SA_RESETHAND;
    for (const int sig : signals) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) != 0) continue;  // not a signal here
        // A signal ignored by whoever started us (nohup, a shell's trap) cannot end the
        // process, so it stays ignored.
        if (current.sa_handler == SIG_IGN && !is_crash_signal(sig)) continue;
        if (::sigaction(sig, &sa, &g_previous[sig]) != 0) {
            const int err = errno;
            put_back_previous();
            return Error::from_errno("installing signal handlers", err);
        }
        g_ours[sig] = true;
    }
    g_installed = true;
    return {};
}

void block_ending_signals() {
    const sigset_t set = ending_signals_sent_from_outside();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblock_ending_signals() {
    const sigset_t set = ending_signals_sent_from_outside();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void remove_restore_on_signals() {
    if (!g_installed) return;
    put_back_previous();
    g_installed = false;
}

}  // namespace moverdeck::term
