// Child processes on Windows: CreateProcessW with pipes for standard input
// and output, only those handles inherited, each process in a job object
// that kills it (and whatever it started) when the job's last handle closes,
// so nothing outlives the widget, however the widget ends.
#include <windows.h>

#include <algorithm>
#include <utility>

#include "nostrel/system/child_process.h"
#include "tolvern/files.h"

namespace nostrel::child {

namespace {

using Clock = std::chrono::steady_clock;

// How long a read waits between looks at an empty pipe.
constexpr DWORD READ_PAUSE_MS = 5;
// How long writing to a helper's full input may take.
constexpr auto WRITE_LIMIT = std::chrono::seconds(2);

// Converts in two passes, one to measure and one to fill. The length is explicit, so no terminator
// is counted: a four-byte emoji gives n = 2, a surrogate pair. Empty text returns early because
// MultiByteToWideChar treats a length of 0 as an error.
std::wstring utf16(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(std::size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
    }
    return out;
}

// FormatMessageW allocates the text itself, so it takes the address of `buffer`, and LocalFree
// must follow. The ending is trimmed so the text can stand inside a longer message: "Access is
// denied." plus a line break becomes "Access is denied". A code without a message yields its
// number instead.
std::string system_text(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n > 0 && buffer) {
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, buffer, int(n), nullptr, 0, nullptr, nullptr);
        text.resize(std::size_t(size > 0 ? size : 0));
        if (size > 0) {
            WideCharToMultiByte(CP_UTF8, 0, buffer, int(n), text.data(), size, nullptr, nullptr);
        }
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                                 text.back() == '.')) {
            text.pop_back();
        }
    }
    if (buffer) {
        LocalFree(buffer);
    }
    return text.empty() ? "ошибка " + std::to_string(error) : text;
}

void close_handle(void*& handle) noexcept {
    if (handle) {
        CloseHandle(handle);
        handle = nullptr;
    }
}

// The handles made for one start, closed unless handed on.
struct StartHandles {
    HANDLE child_input = nullptr;
    HANDLE child_output = nullptr;
    HANDLE child_errors = nullptr;
    HANDLE our_input = nullptr;
    HANDLE our_output = nullptr;
    HANDLE job = nullptr;
    LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;

    // Runs on success too: by then start has taken `job`, `our_input` and `our_output` out,
    // leaving the child's ends. Those must be closed here, because while the widget holds a copy
    // of `child_output`, read never sees the pipe end.
    ~StartHandles() {
        for (HANDLE h : {child_input, child_output, child_errors, our_input, our_output, job}) {
            if (h) {
                CloseHandle(h);
            }
        }
        if (attributes) {
            DeleteProcThreadAttributeList(attributes);
            HeapFree(GetProcessHeap(), 0, attributes);
        }
    }
};

// An inheritable handle on the null device (empty input, discarded output).
HANDLE null_device(DWORD access) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE h = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        throw StartError(system_text(GetLastError()));
    }
    return h;
}

// A pipe whose `child_end` the child inherits and whose other end stays ours.
void make_pipe(HANDLE& read_end, HANDLE& write_end, bool child_reads) {
    // CreatePipe makes both ends inheritable, and ours is then taken back: with `child_reads` true
    // that is the write end. A child holding a copy of that end would never see its own input
    // finish.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&read_end, &write_end, &inherit, 65536)) {
        throw StartError(system_text(GetLastError()));
    }
    SetHandleInformation(child_reads ? write_end : read_end, HANDLE_FLAG_INHERIT, 0);
}

}  // namespace

std::shared_ptr<Process> Process::start(const std::filesystem::path& program,
                                        const std::vector<std::string>& args, Options options) {
    std::shared_ptr<Process> process(new Process());
    StartHandles h;
    if (options.input_pipe) {
        make_pipe(h.child_input, h.our_input, true);
        // Writes never wait for the helper: what does not fit is retried briefly.
        DWORD mode = PIPE_NOWAIT;
        SetNamedPipeHandleState(h.our_input, &mode, nullptr, nullptr);
    } else {
        h.child_input = null_device(GENERIC_READ);
    }
    make_pipe(h.our_output, h.child_output, false);
    h.child_errors = null_device(GENERIC_WRITE);

    h.job = CreateJobObjectW(nullptr, nullptr);
    if (!h.job) {
        throw StartError(system_text(GetLastError()));
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(h.job, JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
        throw StartError(system_text(GetLastError()));
    }

    // Only these three handles reach the child, whatever else is inheritable
    // in the widget at that moment (another thread may be starting a process).
    HANDLE inherited[] = {h.child_input, h.child_output, h.child_errors};
    SIZE_T size = 0;
    // This first call is expected to fail; it only stores the needed byte count in `size`.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    h.attributes = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(HeapAlloc(GetProcessHeap(), 0, size));
    if (!h.attributes || !InitializeProcThreadAttributeList(h.attributes, 1, 0, &size)) {
        // An allocated but uninitialized list must not reach ~StartHandles, which would call
        // DeleteProcThreadAttributeList on it.
        if (h.attributes) {
            HeapFree(GetProcessHeap(), 0, h.attributes);
            h.attributes = nullptr;
        }
        throw StartError(system_text(GetLastError()));
    }
    // The list keeps a pointer to `inherited` instead of copying it, so the array has to live
    // until CreateProcessW has run.
    if (!UpdateProcThreadAttribute(h.attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
        throw StartError(system_text(GetLastError()));
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = h.child_input;
    startup.StartupInfo.hStdOutput = h.child_output;
    startup.StartupInfo.hStdError = h.child_errors;
    startup.lpAttributeList = h.attributes;

    const std::wstring path = program.wstring();
    std::vector<std::string> words;
    words.reserve(args.size() + 1);
    // The child parses its arguments from the command line, so the program goes first even though
    // `path` separately tells CreateProcessW what to run.
    words.push_back(tolvern::path_text(program));
    words.insert(words.end(), args.begin(), args.end());
    std::wstring line = utf16(windows_command_line(words));

    PROCESS_INFORMATION info{};
    // Suspended until it is in its job, so nothing it starts escapes the job.
    if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                            EXTENDED_STARTUPINFO_PRESENT,
                        nullptr, nullptr, &startup.StartupInfo, &info)) {
        throw StartError(system_text(GetLastError()));
    }
    if (!AssignProcessToJobObject(h.job, info.hProcess)) {
        // Read before the clean-up calls, which can change the last error. The process is still
        // suspended and outside the job, so closing the job would not end it; it is terminated
        // directly.
        const DWORD error = GetLastError();
        TerminateProcess(info.hProcess, 1);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        throw StartError(system_text(error));
    }
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);

    process->pid_ = int(info.dwProcessId);
    process->process_ = info.hProcess;
    process->job_ = std::exchange(h.job, nullptr);
    process->input_ = std::exchange(h.our_input, nullptr);
    process->output_ = std::exchange(h.our_output, nullptr);
    return process;
}

// A process that has ended only needs its handles closed. One still running is killed and given up
// to a second to go; `process_` is closed last because wait_for needs it.
Process::~Process() {
    close_handle(input_);
    close_handle(output_);
    if (process_ && !wait_for(milliseconds(0))) {
        kill();
        wait_for(milliseconds(1000));
    }
    // Closing the job ends whatever is still in it.
    close_handle(job_);
    close_handle(process_);
}

// Returns an empty string on success, otherwise the reason. The input is closed whether or not the
// loop succeeded, since that is how the helper learns that no more is coming, so only one call can
// write. Empty text just closes it.
std::string Process::write_and_close_input(std::string_view text) noexcept {
    if (!input_) {
        return "ввод помощника уже закрыт";
    }
    std::string error;
    const char* data = text.data();
    std::size_t left = text.size();
    const auto until = Clock::now() + WRITE_LIMIT;
    while (left > 0) {
        DWORD written = 0;
        const DWORD piece = DWORD(std::min<std::size_t>(left, 65536));
        if (!WriteFile(input_, data, piece, &written, nullptr)) {
            error = system_text(GetLastError());
            break;
        }
        data += written;
        left -= written;
        // A full pipe in PIPE_NOWAIT mode reports success with nothing written. Only then is the
        // time checked, against a limit fixed before the loop that progress does not extend.
        if (written == 0) {
            if (Clock::now() > until) {
                error = "помощник не читает свой ввод";
                break;
            }
            Sleep(READ_PAUSE_MS);
        }
    }
    close_handle(input_);
    return error;
}

// Gives a byte count, 0 at the end of the output, or nullopt when the time runs out; without a
// timeout it polls until data or the end comes. Data is looked for before the deadline is checked,
// so a timeout of zero still returns what is waiting.
std::optional<std::size_t> Process::read(char* buffer, std::size_t size,
                                         std::optional<milliseconds> timeout) {
    if (!output_) {
        return 0;
    }
    const auto deadline = Clock::now() + timeout.value_or(milliseconds(0));
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(output_, nullptr, 0, nullptr, &available, nullptr)) {
            return 0;  // the other end is closed and nothing is left
        }
        if (available > 0) {
            DWORD n = 0;
            // Asking for no more than is already there keeps ReadFile from blocking. With a
            // 4096-byte buffer and 10000 bytes waiting, 4096 are read and the rest stays for the
            // next call.
            const DWORD wanted = DWORD(std::min<std::size_t>({size, available, 0x7fffffff}));
            if (!ReadFile(output_, buffer, wanted, &n, nullptr)) {
                return 0;
            }
            return n;
        }
        if (timeout && Clock::now() >= deadline) {
            return std::nullopt;
        }
        Sleep(READ_PAUSE_MS);
    }
}

void Process::close_output() noexcept {
    close_handle(output_);
}

// The caller holds `mutex_`. The exit code is stored once seen and returned from then on; nullopt
// means still running, or no process. A code that cannot be read becomes -1, so the process still
// counts as ended.
std::optional<int> Process::poll_locked() noexcept {
    if (code_ || !process_) {
        return code_;
    }
    if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process_, &code)) {
        code_ = -1;
    } else {
        code_ = static_cast<int>(code);
    }
    return code_;
}

std::optional<int> Process::wait_for(milliseconds timeout) noexcept {
    {
        std::lock_guard lock(mutex_);
        // Tests whether a code is there, not its value: exit code 0 also counts as ended.
        if (auto code = poll_locked()) {
            return code;
        }
    }
    if (!process_) {
        return std::nullopt;
    }
    // Negative timeouts become 0, and the upper bound stays below INFINITE (0xFFFFFFFF). The wait
    // runs without the lock so that send_signal can end the process meanwhile.
    const auto count = std::clamp<long long>(timeout.count(), 0, 0x7ffffffe);
    WaitForSingleObject(process_, DWORD(count));
    std::lock_guard lock(mutex_);
    return poll_locked();
}

// Whatever the number, the whole job is terminated, with the negated signal as exit code: 9
// becomes 0xFFFFFFF7, which poll_locked turns back into -9. If the process has already ended, the
// result is an empty string, the same as success.
std::string Process::send_signal(int signal) noexcept {
    std::lock_guard lock(mutex_);
    if (poll_locked()) {
        return {};
    }
    if (!TerminateJobObject(job_, static_cast<UINT>(-signal))) {
        return system_text(GetLastError());
    }
    return {};
}

std::string Process::kill() noexcept {
    return send_signal(9);
}

}  // namespace nostrel::child
