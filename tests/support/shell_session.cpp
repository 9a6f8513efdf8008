#include "support/shell_session.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <termios.h>

ShellSession::ShellSession(const std::string& command, const ShellOptions& options)
    : shell(startShell(options)) {
    waitFor("$ ");
    if (!command.empty()) {
        startGame(command);
    }
}

ShellSession::~ShellSession() {
    if (game > 0) {
        kill(game, SIGKILL);
    }
    kill(shell.pid, SIGKILL);
    waitForExit(shell, 1000);
    closeTerminal(shell);
}

void ShellSession::startGame(const std::string& command) {
    fresh();
    const pid_t before = game;
    type(command);
    for (int waited = 0; waited < 10000; waited += 5) { // the last game may not be reaped yet
        game = childOf(shell.pid, 0);
        if (game > 0 && game != before) {
            return;
        }
        poll(nullptr, 0, 5);
    }
    // The tests signal the game: -1 would signal every process the user may signal, and
    // the last game's number may be another process's by now.
    std::fprintf(stderr, "the shell started no game\n");
    std::abort();
}

void ShellSession::type(std::string_view line) {
    sendBytes(shell, std::string(line) + "\r");
}

bool ShellSession::run(std::string_view line, int limitMs) {
    type(line);
    return waitFor(line, limitMs) && waitForPrompt(limitMs);
}

bool ShellSession::waitFor(std::string_view text, int limitMs) {
    return waitForFirst({text}, limitMs) == 0;
}

int ShellSession::waitForFirst(std::initializer_list<std::string_view> texts, int limitMs) {
    for (int waited = 0; waited <= limitMs; waited += 10) {
        std::size_t first = std::string::npos;
        int which = -1;
        int index = 0;
        for (const std::string_view text : texts) {
            if (const std::size_t at = output.find(text, found); at < first) {
                first = at;
                which = index;
            }
            ++index;
        }
        if (which >= 0) {
            found = first + std::data(texts)[which].size();
            return which;
        }
        if (!readQuiet(shell, output, 10, 10)) {
            break; // the terminal is closed
        }
    }
    return -1;
}

bool ShellSession::waitForPrompt(int limitMs) {
    return waitFor("$ ", limitMs);
}

// Both line editors end bracketed paste as they take a line: bash after the line end it
// echoes, zsh before it.
bool ShellSession::waitForTaken(std::string_view line, int limitMs) {
    const std::string bash = std::string(line) + "\r\n\x1b[?2004l";
    const std::string zsh = std::string(line) + "\x1b[?2004l";
    return waitForFirst({bash, zsh}, limitMs) >= 0;
}

void ShellSession::fresh() {
    output.clear();
    found = 0;
}

bool ShellSession::rawMode() const {
    return (currentTermios(shell).c_lflag & (ECHO | ICANON | ISIG)) == 0;
}

char ShellSession::gameState() const {
    return processState(game);
}

bool ShellSession::gameGone(int limitMs) {
    int deadFor = 0;
    for (int waited = 0; waited < limitMs; waited += 5) {
        const char state = processState(game);
        if (state == '?') {
            return true;
        }
        // bash can miss the end of a job that it has just continued (kill %1), and leave
        // it unreaped until the next signal of a child: give it one.
        deadFor = state == 'Z' ? deadFor + 5 : 0;
        if (deadFor == 200) {
            kill(shell.pid, SIGCHLD);
        }
        readQuiet(shell, output, 5, 5); // the shell may have to write before it reaps
    }
    return false;
}

std::string shellQuoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string gameCommand() {
    return shellQuoted(QUORBALINTH_BINARY);
}
