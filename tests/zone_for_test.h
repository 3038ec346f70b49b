#pragma once

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace zarvel {

// The zone for one test, a POSIX TZ string that needs no zone files.
class ZoneForTest {
public:
    explicit ZoneForTest(const char* zone) {
        if (const char* old = ::getenv("TZ")) previous_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneForTest() {
        if (previous_) {
            ::setenv("TZ", previous_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    ZoneForTest(const ZoneForTest&) = delete;
    ZoneForTest& operator=(const ZoneForTest&) = delete;

private:
    std::optional<std::string> previous_;
};

}  // namespace zarvel
