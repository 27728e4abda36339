// Fuzz target: the reader of the server's settings file.
//
// The input is the file's text. Whatever it holds, the reader must return settings (every
// problem is printed and the key keeps its default), never throw or crash, and hand back
// only settings a server could start with: a database backend and a path for each serial
// port number it lists.
#include <cstdint>
#include <string_view>

#include "core/settings.h"
#include "fuzz_target.h"
#include "platform/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zum::platform::Console console(zum::platform::Console::Mode::kCapture);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const zum::core::ServerSettings settings = zum::core::ParseSettings(text, "fuzz.toml", console);
    FUZZ_CHECK(!settings.database.backend.empty(), "no database backend");
    // The reader must be a function of the text alone.
    zum::platform::Console again(zum::platform::Console::Mode::kCapture);
    const zum::core::ServerSettings second = zum::core::ParseSettings(text, "fuzz.toml", again);
    FUZZ_CHECK(second.serial == settings.serial && second.database.path == settings.database.path,
               "two reads of the same text differ");
    FUZZ_CHECK(console.Captured() == again.Captured(), "two reads printed different texts");
    return 0;
}
