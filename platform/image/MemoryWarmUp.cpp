#include "platform/image/MemoryWarmUp.h"

#include <cstdint>
#include <unistd.h>
#include <utility>

namespace {

void warm(std::span<std::byte> range)
{
    if (range.empty())
        return;
    // A write of what each page holds already, by the processor itself: nobody uses the memory
    // meanwhile. Asking the kernel to populate the pages (madvise) is not enough where the
    // machine is virtual: the host backs a page at the first access of the processor.
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto end = reinterpret_cast<std::uintptr_t>(range.data() + range.size());
    for (auto at = reinterpret_cast<std::uintptr_t>(range.data()); at < end;
         at = (at & ~(page - 1)) + page) {
        volatile auto* byte = reinterpret_cast<volatile std::byte*>(at);
        *byte = *byte;
    }
}

} // namespace

MemoryWarmUp::~MemoryWarmUp() { finish(); }

void MemoryWarmUp::start(std::vector<std::span<std::byte>> ranges)
{
    finish();
    m_thread = std::thread([ranges = std::move(ranges)] {
        for (const std::span<std::byte> range : ranges)
            warm(range);
    });
}

void MemoryWarmUp::finish()
{
    if (m_thread.joinable())
        m_thread.join();
}
