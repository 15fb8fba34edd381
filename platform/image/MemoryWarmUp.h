#pragma once

#include <cstddef>
#include <span>
#include <thread>
#include <vector>

// Makes memory that is about to be used ready beforehand, on a thread of its own: the first write
// to each page of a new buffer costs far more than what is later done with it on some machines
// (virtual ones above all), and a recording's first tick would pay it for every buffer at once,
// with the window waiting. Whoever owns the memory calls finish() before using it.
class MemoryWarmUp {
public:
    MemoryWarmUp() = default;
    ~MemoryWarmUp();
    MemoryWarmUp(const MemoryWarmUp&) = delete;
    MemoryWarmUp& operator=(const MemoryWarmUp&) = delete;

    // Begins making the ranges ready, once what began before is done.
    void start(std::vector<std::span<std::byte>> ranges);
    // Returns once what start() began is done; at once when nothing runs.
    void finish();

private:
    std::thread m_thread;
};
