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
//
// The console's states, and what each signal, the terminal's hang-up (a read or a write
// answering EIO) and the look-again timer do in each. The console's loop (watchSignals,
// in text_console.cpp) acts on them in this order: an exit signal first, then a stop,
// then a continue, then a resize.
//
// | state    | exit signal   | SIGTSTP       | SIGCONT        | SIGWINCH      | EIO      | timer  |
// |----------|---------------|---------------|----------------|---------------|----------|--------|
// | running  | ending        | handing back  | taking         | repaint       | ending   | unset  |
// | handing  | ending: the   | on its way    | the kernel     | kept for the  | ending   | unset  |
// |   back   | rest at once  | already       | drops the      | next take's   |          |        |
// |          |               |               | stop: taking   | repaint       |          |        |
// | stopped  | held by the   | held by the   | an exit signal | held by the   | not seen | unset  |
// |          | kernel; acted | kernel: one   | first, if one  | kernel; then  | (nothing |        |
// |          | on at the     | stop at most  | came; else     | as taking     | reads)   |        |
// |          | continue      |               | taking         |               |          |        |
// | taking   | ending: the   | held till     | the kernel     | kept for the  | ending   | unset  |
// |          | claim is cut  | taken; then   | tries the      | repaint that  |          |        |
// |          | short         | handing back  | claim again    | follows       |          |        |
// | looking  | ending, with  | stopped, with | taking         | ignored:      | ending   | taking |
// |          | nothing       | nothing to    |                | nothing is    |          |        |
// |          | written       | hand back     |                | drawn         |          |        |
// | ending   | ignored: the first exit signal, or the exit, ends the program  | ignored  | unset  |
//
// - running: the terminal taken (raw mode, drawn on), in its foreground. A continue there
//   follows a SIGSTOP from outside: the shell may have put its own settings back.
// - handing back: a SIGTSTP waits (blocked) while the screen and settings are handed
//   back, which a stalled terminal can make slow. A continue meanwhile makes the kernel
//   drop the stop, so none is lost and none is made afresh.
// - stopped: by SIGTSTP, SIGSTOP, or the kernel at a claim in the background. The kernel
//   holds every signal; on the continue an exit signal is acted on before anything else,
//   so `kill %1` (SIGTERM, then SIGCONT) ends the game there.
// - taking: the game claims the terminal, then sets raw mode and repaints. In the
//   background the kernel stops it at the claim (SIGTTOU, or SIGTTIN where that is
//   ignored), as it stops any program there that reaches for its terminal, and a continue
//   that leaves it in the background (bg) stops it again at once, in the kernel: the
//   claim is never decided early, so a stop due in the background is void once the game
//   is in the foreground.
// - looking: the claim found the game in the background and nothing can stop it there
//   (SIGTTOU and SIGTTIN both ignored, or an orphaned process group). A shell sends no
//   SIGCONT to a job it thinks running, so this state alone looks at the foreground again
//   on a timer, a few times a second; it reads and writes nothing meanwhile.
// - ending: the terminal handed back without waiting for a stalled one (what it does not
//   take at once is dropped; its settings always come back), then death by the same
//   signal. A hang-up (SIGHUP, or the terminal answering EIO) ends as SIGHUP, silently.
//
// Nothing is read from or written to the terminal unless it is taken. A signal ignored at
// start stays ignored: an ignored exit signal never comes, an ignored SIGTSTP never stops
// the game, and a hang-up with SIGHUP ignored ends with a message and status 1.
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
bool signalsTakeResized();
bool signalsTakeContinued();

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
