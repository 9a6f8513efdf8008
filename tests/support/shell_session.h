// The game started from an interactive bash with job control, in a pseudo-terminal, as a
// player starts it in a terminal window: type at the shell, read what the terminal shows,
// look at the game's process.
#pragma once

#include "support/pty_runner.h"

#include <initializer_list>
#include <string>
#include <string_view>

// Shell words for `text`, quoted for bash.
std::string shellQuoted(std::string_view text);

// The command that starts the game: its path, quoted, since a checkout's path may hold
// spaces and quotes.
std::string gameCommand();

struct ShellSession {
    // Starts the shell (bash unless `options` say otherwise), waits for its prompt "$ ",
    // then types `command` and Enter (the game by default; empty: nothing) and finds the
    // game: the shell's child.
    explicit ShellSession(const std::string& command = gameCommand(),
                          const ShellOptions& options = {});
    ~ShellSession();
    ShellSession(const ShellSession&) = delete;
    ShellSession& operator=(const ShellSession&) = delete;

    // Types `line` and Enter at the shell.
    void type(std::string_view line);
    // Types `line` at the prompt and waits for the prompt that follows it.
    bool run(std::string_view line, int limitMs = 10000);
    // Reads what the terminal gets until `text` comes after what the last wait found
    // (since the last fresh()).
    bool waitFor(std::string_view text, int limitMs = 10000);
    // The same for whichever of `texts` comes first: its index, or -1.
    int waitForFirst(std::initializer_list<std::string_view> texts, int limitMs = 10000);
    // Waits for the shell's next prompt, after what the last wait found.
    bool waitForPrompt(int limitMs = 10000);
    // Waits until the shell has taken `line` from its line editor to run it, after what
    // the last wait found: an echo of keys typed ahead is not that.
    bool waitForTaken(std::string_view line, int limitMs = 10000);
    // Forgets what the terminal has shown so far.
    void fresh();
    // Raw mode on the terminal: the game's settings, not the shell's.
    bool rawMode() const;
    // The game's state letter from /proc ('T' stopped, '?' gone).
    char gameState() const;
    // Reads the terminal until the game has gone (reaped by the shell); false if it is
    // still there after `limitMs`.
    bool gameGone(int limitMs = 10000);
    // Starts the game again from the same shell (the last one has ended).
    void startGame(const std::string& command = gameCommand());

    PtyProcess shell;
    std::string output;
    std::size_t found = 0; // where the last wait's text ended in `output`
    pid_t game = -1;
};
