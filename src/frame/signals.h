// The process's signals: which are caught and how, the masks that keep them for the
// loop, the handlers that only record, stopping and continuing, and dying of a signal.
// Knows nothing of the terminal: a crash hands it back through the restore that the
// terminal unit registers at start.
//
// The game's states, and what each signal and each answer of the terminal does in each.
// The console's loop (watchSignals) acts on them in this order: an exit signal first.
//
// | state        | exit signal      | SIGTSTP      | SIGCONT                    | hang-up |
// |--------------|------------------|--------------|----------------------------|---------|
// | running      | ending           | handing back | taking                     | ending  |
// | handing back | ending           | -            | the stop dropped: taking   | ending  |
// | stopped      | held till the    | -            | any exit signal first,     | ending  |
// |              | continue         |              | then taking                |         |
// | taking       | ending           | held         | -                          | ending  |
// | background   | ending           | stopped      | taking                     | ending  |
// | ending       | -                | -            | -                          | -       |
//
// - running: the terminal taken (raw mode, drawn on), in its foreground. A continue there
//   follows a SIGSTOP from outside: the shell may have put its own settings back.
// - handing back: a SIGTSTP waits (blocked) while the screen and settings are handed back,
//   which a stalled terminal can make slow. A continue meanwhile makes the kernel drop
//   the stop.
// - stopped: by SIGTSTP, SIGSTOP, or the kernel at a take in the background. Signals are
//   held; on the continue an exit signal is acted on before anything else, so `kill %1`
//   (SIGTERM, then SIGCONT) ends the game there.
// - taking: the game claims the terminal, then sets raw mode and repaints. In the
//   background the kernel stops it at the claim (SIGTTOU, or SIGTTIN where that is
//   ignored), as it stops any program there that reaches for its terminal, and a continue
//   that leaves it in the background (bg) stops it again: only fg lets the take go on.
//   An exit signal ends the wait.
// - background: the take found the game in the background, and nothing can stop it there
//   (both signals ignored, or an orphaned process group): it touches nothing, and looks
//   again at every signal.
// - ending: the terminal handed back without waiting (what it does not take at once is
//   dropped; its settings always come back), then death by the same signal. A hang-up
//   (SIGHUP, or the terminal answering EIO) ends as SIGHUP, silently.
//
// Nothing is read from or written to the terminal unless it is taken. A signal ignored at
// start stays ignored: an ignored exit signal never comes, an ignored SIGTSTP never stops
// the game, and a hang-up with SIGHUP ignored ends with a message and status 1. A resize
// only asks for a repaint while running.
#pragma once

#include <csignal>

// Installs the handlers (again, when a test starts over) and blocks the loop's signals
// outside the waits. `restoreAfterCrash` runs in the crash handler, so it may use only
// async-signal-safe calls. False (errno set) when a handler or the stop descriptor
// could not be set up.
bool signalsStart(void (*restoreAfterCrash)());

// The exit signal that has arrived, after letting in any that were held; 0 if none.
int exitSignal();

// True once after each change of the window size.
bool wasResized();

// True once after each continue.
bool wasContinued();

// True while a SIGTSTP waits: the terminal is to be handed back before stopNow.
bool stopAsked();

// Stops by the waiting SIGTSTP's default action; returns once continued, or at once when
// the kernel has dropped the stop (a continue came since, or nobody could continue the
// game: an orphaned process group).
void stopNow();

// Whether `signal` (SIGTTOU, SIGTTIN) would stop the game: neither ignored nor blocked.
// The kernel sends them to a program in the background that reaches for its terminal;
// where they would not stop it, it lets the program go on.
bool stopsTheGame(int signal);

// What a wait ended on.
enum class Woken {
    ready,    // the descriptor is ready
    signal,   // a signal the loop acts on arrived, or a stop
    timedOut, // the time-out passed
    failed,   // errno says why
};

// Sleeps until `fd` (-1: none) has input, a signal the loop acts on arrives, a SIGTSTP
// waits, or `timeoutMs` passes (-1: no limit); not at all while a signal that arrived
// earlier waits for the loop. The loop's signals are let in only while it sleeps.
Woken waitForInput(int fd, int timeoutMs);

// Sleeps until `fd` takes more output or an exit signal arrives.
Woken waitForOutput(int fd);

// Lets the exit signals in while a write may block, so that they cut it short (no
// SA_RESTART); returns the mask to put back.
sigset_t letInExitSignals();
void restoreSignalMask(const sigset_t& mask);

// Whether `signal` has the game's handler, that is, was not ignored at start.
bool catchesSignal(int signal);

// Resets `signal` to its default action and raises it.
[[noreturn]] void dieOf(int signal);
