// Runs the built game in a pseudo-terminal or with pipes, the way a player or a script would.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <termios.h>
#include <vector>

struct RunOptions {
    std::vector<std::string> arguments; // after the program name
    int rows = 25;
    int columns = 80;
    // Local wall-clock time, frozen, as "YYYY-MM-DD hh:mm:ss" (libfaketime preloaded,
    // TZ=UTC); empty: the real clock.
    std::string fakeTime;
    std::string binary = QUORBALINTH_BINARY;
    std::string term = "xterm-256color";
    std::vector<std::pair<std::string, std::string>> environment; // set on top
    // In a pseudo-terminal, standard input or output from or to this path instead of
    // the terminal ("-": closed); standard error stays the terminal.
    std::string inputPath;
    std::string outputPath;
    // In a pseudo-terminal, standard input from a pipe that the test writes to.
    bool pipedInput = false;
    std::vector<int> ignoredSignals; // ignored when the game starts, as nohup does
    // In a pseudo-terminal, the game in a foreground process group of its own under a
    // parent that waits for it, as a job-control shell runs it (so a stop really stops
    // it), but never takes the terminal back. `pid` is then the parent's; childOf finds
    // the game.
    bool ownProcessGroup = false;
    long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes; -1: none
    long openFilesLimit = -1; // RLIMIT_NOFILE; -1: as it is
    // Standard output's open file left non-blocking, as a crashed program can leave a
    // terminal (shared with standard input and error there) or a pipe.
    bool outputNonBlocking = false;
    // The terminal answers a request for the cursor's position (CSI 6n) as it reads it,
    // as every terminal does, with the place one cell after the line character the game
    // asks about. Off for a test that answers in its own way.
    bool answersCursorRequests = true;
};

struct PtyProcess {
    pid_t pid = -1;
    int master = -1;
    int keys = -1;    // with pipedInput: the pipe's write end
    termios before{}; // the terminal's settings before the game started
    bool answersCursorRequests = true;
};

// Wait statuses as waitpid gives them.
constexpr int exitedWith(int code) {
    return code << 8;
}
constexpr int killedBy(int signal) {
    return signal;
}

PtyProcess startInPty(const RunOptions& options);
// Types `bytes` on the terminal.
void sendBytes(const PtyProcess& process, std::string_view bytes);
// The game's keys: into its input pipe with pipedInput, else typed on the terminal.
void sendKeys(const PtyProcess& process, std::string_view bytes);
// Appends to `sink` what the game writes until it has been quiet for `quietMs`
// (or `limitMs` has passed); returns false when the game closed the terminal.
bool readQuiet(const PtyProcess& process, std::string& sink, int quietMs = 100,
               int limitMs = 10000);
// Appends to `sink` until it contains `text` or `limitMs` passes; true if it does.
bool readUntil(const PtyProcess& process, std::string& sink, std::string_view text,
               int limitMs = 10000);
// The wait status once the game has ended (killed after `limitMs`). The input pipe is
// closed; the terminal stays open for a look at what the game left there.
int waitForExit(PtyProcess& process, int limitMs = 10000);
// Closes the terminal and the input pipe, once a test is done with them: each terminal left
// open holds one of the system's pseudo-terminals, a few thousand for all its users.
void closeTerminal(PtyProcess& process);
void resizePty(const PtyProcess& process, int rows, int columns);
termios currentTermios(const PtyProcess& process);
bool sameTermios(const termios& a, const termios& b);
// What waits in the terminal's input queue, read without waiting: keys typed that
// nobody read.
std::string unreadInput(const PtyProcess& process);
// The process's state letter from /proc (R, S, T, Z...); '?' when it is gone.
char processState(pid_t pid);
// How often the process's main thread has given up the processor of its own accord (to
// sleep or wait), from /proc; -1 when it is gone. A waiting game that wakes only when
// something happens adds none while nothing does.
long voluntarySwitches(pid_t pid);

// The shells a player's terminal window may run.
enum class Shell { bash, zsh };

struct ShellOptions {
    Shell shell = Shell::bash;
    bool answersCursorRequests = true; // as RunOptions has it
};

// An interactive shell with job control in a pseudo-terminal, as a player's terminal
// window has one, with the prompt "$ " and none of the user's start-up files.
PtyProcess startShell(const ShellOptions& options = {});
// The first child of `parent` (the game a shell runs), once there is one; -1 if there is
// none within `limitMs`.
pid_t childOf(pid_t parent, int limitMs = 10000);
// The same for a test that goes on to signal the child: with none, the test program ends
// there, since a signal sent to -1 would reach every process the user may signal.
pid_t childToSignal(pid_t parent);

struct PipeResult {
    std::string output;
    int status = -1;        // wait status
    long maxResidentKb = 0; // the game's peak resident memory
};

struct PipedProcess {
    pid_t pid = -1;
    int input = -1;  // the write end of its standard input, not blocking
    int output = -1; // the read end of its standard output
};

// Starts the game with standard input and output redirected to pipes.
PipedProcess startWithPipes(const RunOptions& options);

// The wait status once `pid` has ended, without reading any of its output: -1 (and
// killed) when it has not ended within `limitMs`.
int waitWithoutReading(pid_t pid, int limitMs = 10000);

// Runs the game with standard input and output redirected to pipes; `input` is all
// it will read.
PipeResult runWithPipes(const RunOptions& options, std::string_view input, int limitMs = 60000);
