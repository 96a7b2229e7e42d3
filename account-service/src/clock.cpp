#include "clock.hpp"

#include <chrono>

#ifdef ACCOUNT_TEST_CLOCK
#include <cstdlib>
#include <fstream>
#endif

namespace account {

std::int64_t now_seconds() {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
#ifdef ACCOUNT_TEST_CLOCK
    // Offset in seconds, re-read on every call so a test can move time.
    if (const char* path = std::getenv("ACCOUNT_TEST_CLOCK_FILE")) {
        std::ifstream in(path);
        std::int64_t offset = 0;
        if (in >> offset) now += offset;
    }
#endif
    return now;
}

}  // namespace account
