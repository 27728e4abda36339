// Windows process runner (process_runner.h): CreateProcessW with a command line built from
// the argument vector, never through the command processor, so no argument can be read as
// command syntax. Each argument is quoted the way the C runtime of the started program splits
// its command line again, so the program sees exactly the vector given. Standard input is the
// null device; standard output and error go into one pipe, read on a thread of its own while
// the program runs. Only those handles are inherited. The program runs in a job object of its
// own, so that a program still running at the runner's time-out is ended together with every
// process it started, and reported as timed out. Programs are found in the system directory
// (netsh.exe, for the address command). The child's environment holds only what a system
// program needs to run (SystemRoot, windir, a PATH of the system directories), nothing of
// the server's.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <thread>

#include "platform/process_runner.h"
#include "platform/windows_command_line.h"
#include "platform/windows_errors.h"

namespace zum::platform {
namespace {

constexpr size_t kMaxOutputBytes = 64 * 1024;
constexpr DWORD kTimedOutExitCode = ERROR_TIMEOUT;

// The system directory ("C:\Windows\System32") and the Windows directory, without a final
// backslash; empty when the system does not say.
std::wstring SystemDirectory() {
    wchar_t path[MAX_PATH];
    const UINT n = GetSystemDirectoryW(path, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(path, n) : std::wstring();
}

std::wstring WindowsDirectory() {
    wchar_t path[MAX_PATH];
    const UINT n = GetSystemWindowsDirectoryW(path, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(path, n) : std::wstring();
}

// "X:\..." or "\\server\...": a path that names its volume.
bool IsAbsolutePath(const std::string& path) {
    const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                       path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    return drive || path.starts_with("\\\\");
}

// The environment block of the child: "NAME=value" entries, each ended by a NUL, the block by
// a second one.
std::wstring ChildEnvironment() {
    const std::wstring windows = WindowsDirectory();
    const std::wstring system = SystemDirectory();
    std::wstring block;
    for (const std::wstring& entry :
         {L"PATH=" + system + L";" + windows, L"SystemRoot=" + windows, L"windir=" + windows}) {
        block += entry;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// One argument as the C runtime's command-line splitting gives it back: quoted when it is
// empty or holds a blank or a quote; backslashes doubled where a quote follows them.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

void CollectOutput(HANDLE pipe, std::string& output) {
    char chunk[4096];
    DWORD n = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &n, nullptr) && n > 0) {
        const size_t room = kMaxOutputBytes - std::min(output.size(), kMaxOutputBytes);
        output.append(chunk, std::min<size_t>(n, room));
    }
}

// Closes the handles it holds when it goes.
struct HandleGuard {
    HANDLE handle = nullptr;
    ~HandleGuard() {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

}  // namespace

std::wstring CommandLineFor(const std::vector<std::string>& argv) {
    std::wstring line;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) line += L' ';
        AppendQuoted(line, WideFromUtf8(argv[i]));
    }
    return line;
}

std::optional<std::string> SystemProcessRunner::ResolveProgram(std::string_view name) const {
    if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos) return std::nullopt;
    const std::wstring system = SystemDirectory();
    if (system.empty()) return std::nullopt;
    std::wstring candidate = system + L"\\" + WideFromUtf8(std::string(name));
    if (name.find('.') == std::string_view::npos) candidate += L".exe";
    const DWORD attributes = GetFileAttributesW(candidate.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return std::nullopt;
    return Utf8FromWide(candidate);
}

ProcessResult SystemProcessRunner::Run(const std::vector<std::string>& argv) {
    ProcessResult result;
    if (argv.empty() || argv[0].empty()) {
        result.error = EINVAL;
        return result;
    }
    // Only an absolute path runs: no search through the directories of the moment.
    if (!IsAbsolutePath(argv[0])) {
        result.error = ENOENT;
        return result;
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HandleGuard read_end, write_end, null_input;
    if (!CreatePipe(&read_end.handle, &write_end.handle, &inheritable, 0)) {
        result.error = LastErrorAsErrno();
        return result;
    }
    SetHandleInformation(read_end.handle, HANDLE_FLAG_INHERIT, 0);
    null_input.handle = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inheritable, OPEN_EXISTING, 0, nullptr);
    if (null_input.handle == INVALID_HANDLE_VALUE) {
        result.error = LastErrorAsErrno();
        return result;
    }

    // Only the two handles are passed on.
    HANDLE inherited[2] = {write_end.handle, null_input.handle};
    SIZE_T attribute_bytes = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_bytes);
    std::string attribute_storage(attribute_bytes, '\0');
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_bytes) ||
        !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
        result.error = LastErrorAsErrno();
        return result;
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_input.handle;
    startup.StartupInfo.hStdOutput = write_end.handle;
    startup.StartupInfo.hStdError = write_end.handle;
    startup.lpAttributeList = attributes;

    // Ending the job ends every process in it; closing its last handle does so as well, so
    // nothing the program started outlives the run.
    HandleGuard job{CreateJobObjectW(nullptr, nullptr)};
    if (job.handle != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job.handle, JobObjectExtendedLimitInformation, &limits,
                                sizeof limits);
    }

    const std::wstring application = WideFromUtf8(argv[0]);
    std::wstring command_line = CommandLineFor(argv);
    std::wstring environment = ChildEnvironment();
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW |
                           CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
                       environment.data(), nullptr, &startup.StartupInfo, &process);
    const DWORD start_error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    CloseHandle(write_end.handle);  // the program holds the only write end now
    write_end.handle = nullptr;
    if (!started) {
        result.error = ErrnoFromWin32(start_error);
        return result;
    }
    HandleGuard process_handle{process.hProcess};
    // Without a job (a system that refuses one) a time-out ends the program alone.
    const bool in_job =
        job.handle != nullptr && AssignProcessToJobObject(job.handle, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);

    std::thread reader([&] { CollectOutput(read_end.handle, result.output); });
    const bool timed_out = WaitForSingleObject(process.hProcess, timeout_ms_) == WAIT_TIMEOUT;
    if (timed_out) {
        if (in_job) {
            TerminateJobObject(job.handle, kTimedOutExitCode);
        } else {
            TerminateProcess(process.hProcess, kTimedOutExitCode);
        }
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    reader.join();  // the pipe ends when the program and its children have closed it
    if (timed_out) {
        result.outcome = ProcessResult::Outcome::kTimedOut;
        return result;
    }
    DWORD exit_code = 0;
    GetExitCodeProcess(process.hProcess, &exit_code);
    result.outcome = ProcessResult::Outcome::kExited;
    result.exit_code = static_cast<int>(exit_code);
    return result;
}

}  // namespace zum::platform
