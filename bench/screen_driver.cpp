// Makes the screen of DISPLAY change the way the benchmark needs, until it is killed:
//   bench_screen_driver every MS          a pixel changes every MS ms: every capture has work
//   bench_screen_driver bursts ON OFF     "typing" for ON s (a character-sized block every 100 ms,
//                                         line after line), then nothing for OFF s, and again

#include "ScreenTouch.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv)
{
    ScreenTouch screen;
    if (!screen.ready()) {
        std::fprintf(stderr, "bench_screen_driver: no X server\n");
        return 2;
    }
    using namespace std::chrono;
    if (argc == 3 && std::strcmp(argv[1], "every") == 0) {
        const milliseconds period(std::atoi(argv[2]));
        for (;;) {
            screen.touch();
            std::this_thread::sleep_for(period);
        }
    }
    if (argc == 4 && std::strcmp(argv[1], "bursts") == 0) {
        const seconds on(std::atoi(argv[2]));
        const seconds off(std::atoi(argv[3]));
        int column = 0;
        int line = 0;
        for (;;) {
            const auto end = steady_clock::now() + on;
            while (steady_clock::now() < end) {
                screen.draw(300 + 9 * column, 200 + 18 * line, 7, 12, (column * 37 + line) % 2);
                if (++column == 80) {
                    column = 0;
                    line = (line + 1) % 30;
                }
                std::this_thread::sleep_for(milliseconds(100));
            }
            std::this_thread::sleep_for(off);
        }
    }
    std::fprintf(stderr, "usage: bench_screen_driver every MS | bursts ON-SECONDS OFF-SECONDS\n");
    return 2;
}
