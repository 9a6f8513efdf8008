/*
 * Describes the programs that keys are typed at, and drives one of them from start to end.
 * openSubject waits for the ready text and sends the reach keys, typeKey times one key per call,
 * and closeSubject ends and reaps the process. They share Typing::ok, which drops to false at the
 * first missing answer; after that typeKey sends nothing, but closeSubject is still needed to end
 * the process.
 */
#include "key_subject.h"

#include "game_script.h"
#include "scale_run.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int readyLimitMs = 5000;
constexpr int readySettleMs = 100; // after the ready text, for what follows it

// The echo floor runs this same binary again. readlink writes no terminating zero, so its returned
// length sets the end of the string; on failure the path is empty.
std::string ownPath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// Reads until `output` holds `text`; robots draws no synchronized-output brackets.
bool waitForText(Session& session, std::string_view text) {
    // One deadline covers all the reads, so a program that keeps writing other text cannot stretch
    // the wait.
    const auto deadline = BenchClock::now() + std::chrono::milliseconds(readyLimitMs);
    while (session.output.find(text) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - BenchClock::now());
        if (left.count() <= 0 || !readOnce(session, static_cast<int>(left.count()))) {
            return false;
        }
    }
    readFor(session, readySettleMs);
    return true;
}

} // namespace

KeySubject gameSubject(const std::string& name, const std::string& binary) {
    KeySubject subject;
    subject.name = name;
    subject.options.binary = binary;
    subject.ready = titlePrompt;
    subject.reach = {"\r", "n", "m"};
    subject.keys = {"5", "\x7f"};
    subject.leave = {"\r", "s"};
    return subject;
}

KeySubject echoSubject(int timeoutMs) {
    KeySubject subject;
    subject.name = timeoutMs < 0 ? "echo floor: poll(2) for ever"
                                 : "echo floor: poll(2) " + std::to_string(timeoutMs) + " ms";
    subject.options.binary = ownPath();
    subject.options.arguments = {"--echo-child", std::to_string(timeoutMs)};
    subject.ready = titlePrompt;
    subject.keys = {"5", "\x7f"};
    subject.leave = {"s"};
    return subject;
}

KeySubject robotsSubject() {
    KeySubject subject;
    subject.name = "robots (bsdgames)";
    subject.options.binary = robotsBinary;
    subject.ready = "Score:";
    subject.keys = {"x", "\x7f"};
    if (!robotsInstalled()) {
        subject.missing = std::string(robotsBinary) + " is missing: apt-get install bsdgames";
    }
    return subject;
}

bool pressAndWait(Session& session, std::string_view key) {
    // Taken before the key is sent, so a frame already in the output cannot pass for its answer.
    const std::size_t from = session.output.size();
    sendBytes(session.process, key);
    return waitFrameEnd(session, from).has_value();
}

Typing openSubject(const KeySubject& subject) {
    Typing typing{startSession(subject.options), 0, false};
    typing.ok = waitForText(typing.session, subject.ready);
    for (const std::string& key : subject.reach) {
        typing.ok = typing.ok && pressAndWait(typing.session, key);
    }
    return typing;
}

std::optional<double> typeKey(Typing& typing, const KeySubject& subject) {
    if (!typing.ok) {
        return std::nullopt;
    }
    Session& session = typing.session;
    // Pause and key both follow the count: count 0 sends the digit after 0 ms, count 1 Backspace
    // after 1 ms, count 9 Backspace after 9 ms, and count 10 starts over. Reading during the pause
    // puts late output before `from`.
    readFor(session, typing.sent % 10);
    const std::string& key = subject.keys[static_cast<std::size_t>(typing.sent % 2)];
    ++typing.sent;
    const std::size_t from = session.output.size();
    const auto sent = BenchClock::now();
    sendBytes(session.process, key);
    const auto arrived = waitFrameEnd(session, from);
    if (!arrived) {
        typing.ok = false;
        return std::nullopt;
    }
    return millisecondsBetween(sent, *arrived);
}

bool closeSubject(Typing& typing, const KeySubject& subject) {
    Session& session = typing.session;
    if (subject.leave.empty()) {
        const Ending ending = stopSession(session);
        // Death by the SIGTERM sent here is a proper end, and so is a normal exit.
        const bool stopped = WIFSIGNALED(ending.status) && WTERMSIG(ending.status) == SIGTERM;
        return typing.ok && (stopped || WIFEXITED(ending.status));
    }
    bool ok = typing.ok;
    // With the leave keys Enter and `s`, Enter must be answered here; `s` is sent below even after
    // a failure, so that the process gets its key to end.
    for (std::size_t i = 0; i + 1 < subject.leave.size(); ++i) {
        ok = ok && pressAndWait(session, subject.leave[i]);
    }
    sendBytes(session.process, subject.leave.back());
    const Ending ending = waitForEnding(session);
    return ok && WIFEXITED(ending.status);
}
