// zumctl: the reference client of the measurement server (see zumctl_app.h).
#include <string>
#include <vector>

#include "client/zumctl/zumctl_app.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    zum::platform::Console console(zum::platform::Console::Mode::kStandardStreams);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return zum::client::RunZumctl(args, console);
}
