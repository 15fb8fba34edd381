#pragma once

#include <chrono>

// The text reader process: `lumetra --read-text`, started by the recorder with its stdin and
// stdout on pipes. It lowers its own CPU and I/O priority to idle, loads the OCR engine, then
// answers every request of ReaderProtocol until its stdin closes, or until none came for
// kReaderIdleExit: its memory then goes back, and the recorder starts another when it has work.
// Returns the exit status.
int runTextReader(int requestFd, int replyFd);

// The option that starts it.
inline constexpr const char* kReadTextOption = "--read-text";

inline constexpr std::chrono::minutes kReaderIdleExit { 1 };
// Its exit status after kReaderIdleExit without a request: not a failure.
inline constexpr int kReaderIdleStatus = 4;

// Its exit status when the OCR networks or their character list did not load: starting it again
// will not help.
inline constexpr int kReaderEngineMissingStatus = 3;
