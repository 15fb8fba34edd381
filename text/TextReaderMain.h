#pragma once

// The text reader process: `lumetra --read-text`, started by the recorder with its stdin and
// stdout on pipes. It lowers its own CPU and I/O priority to idle, loads the OCR engine, then
// answers every request of ReaderProtocol until its stdin closes. Returns the exit status.
int runTextReader(int requestFd, int replyFd);

// The option that starts it.
inline constexpr const char* kReadTextOption = "--read-text";

// Its exit status when the OCR networks or their character list did not load: starting it again
// will not help.
inline constexpr int kReaderEngineMissingStatus = 3;
