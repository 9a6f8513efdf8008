// The process's signals: which are caught and how, the handlers that only record, the
// waits, stopping, and dying of a signal. Knows nothing of the terminal: a crash hands it
// back through the restore that the terminal unit registers at start.
//
// The loop's signals are never blocked, so that they cut short any call that may block:
// a read, a write, the claim on the terminal. Their handlers record in memory, and the
// loop reads memory: a key costs no question to the kernel. A call that may block runs
// inside a SignalWindow: a signal that comes just before the call starts, when its
// handler has run and the call would still block, sets off a short one-shot timer (the
// kick) whose signal cuts the call short, again until the window closes. SIGTSTP alone
// stays blocked, pending until the game stops by it; a descriptor (signalfd) that
// reports it is one of the slots of the waits for keys.

#pragma once

#include <csignal>

// Installs the handlers (again, when a test starts over), blocks SIGTSTP, opens the
// descriptor that reports it and makes the kick's timer. `restoreAfterCrash` runs in the
// crash handler, so it may use only async-signal-safe calls. False (errno set) when a
// handler, the descriptor or the timer could not be set up.
bool signalsStart(void (*restoreAfterCrash)());

// The exit signal that has arrived; 0 if none. It stays recorded: the program ends of it.
int signalsExitSignal();

// Whether the window's size changed, or the game was continued, since the last call: each
// answers true once, and forgets.
bool signalsConsumeResized();
bool signalsConsumeContinued();

// True while a SIGTSTP waits: the terminal is to be handed back before signalsStopNow.
bool signalsStopAsked();

// Stops by the waiting SIGTSTP's default action; returns once continued, or at once when
// the kernel has dropped the stop (a continue came since, or nobody could continue the
// game: an orphaned process group), or without stopping when an exit signal has come.
void signalsStopNow();

// Whether `signal` (SIGTTOU, SIGTTIN) stops the game: neither ignored nor blocked at
// start. The kernel sends them to a program in the background that reaches for its
// terminal; where they would not stop it, it lets the program go on.
bool signalsStopsTheGame(int signal);

// What a wait ended on.
enum class Woken {
    ready,    // the descriptor is ready
    signal,   // a signal the wait wakes on has been recorded, or a stop waits
    timedOut, // the time-out passed
    failed,   // errno says why
};

// Which signals end a wait, or cut short a call that may block.
enum class WakeOn {
    anySignal,   // every signal the loop acts on, and a waiting SIGTSTP
    exitSignals, // an exit signal alone: the others wait for the loop
    nothing,     // no signal: only the descriptor or the time-out (a short wait)
};

// While one lives, a signal that `wakeOn` names ends the call that may block within it,
// soon, even one that came just before the call. Windows nest: the outermost one rules.
class SignalWindow {
  public:
    explicit SignalWindow(WakeOn wakeOn);
    ~SignalWindow();
    SignalWindow(const SignalWindow&) = delete;
    SignalWindow& operator=(const SignalWindow&) = delete;
    // Whether such a signal has come already: the call is not to be made.
    [[nodiscard]] bool signalCame() const;

  private:
    int outer_;
};

// Sleeps until `fd` (-1: none) has input, a signal arrives (as `wakeOn` says), or
// `timeoutMs` passes (-1: no limit).
Woken signalsWaitForInput(int fd, int timeoutMs, WakeOn wakeOn = WakeOn::anySignal);

// Sleeps until `fd` takes more output or an exit signal arrives.
Woken signalsWaitForOutput(int fd);

// Sets off the kick once, so that the call that follows, if it blocks, is cut short
// within a few milliseconds. Async-signal-safe: the crash handler uses it too.
void signalsCutShortSoon();

// Whether `signal` has the game's handler, that is, was not ignored at start. The crash
// signals, whose handler ends the process itself, are not among them.
bool signalsCatches(int signal);

// Resets `signal` to its default action and raises it.
[[noreturn]] void signalsDieOf(int signal);
