// Processor count and process priority.
#pragma once

namespace zum::platform {

// Number of processors the operating system reports (at least 1).
int ProcessorCount();

// Raises the process to the operating system's high priority. A refusal (no right to raise
// it) is not an error: the server runs on at normal priority. True when raised.
bool RaiseProcessPriority();

}  // namespace zum::platform
