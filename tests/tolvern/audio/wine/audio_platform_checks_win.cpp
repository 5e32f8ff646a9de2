// The Windows system calls of the ffmpeg lookup (tolvern/audio_win.cpp)
// under Wine: the program's own file, which the lookup searches beside, the
// environment read and written in UTF-8, what counts as a program, and PATH
// entries compared as Windows compares folders. The test on the Linux side
// runs this program from a folder with spaces and Cyrillic letters.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/wine/wine_check.h"
#include "tolvern/audio_platform.h"

namespace fs = std::filesystem;
namespace platform = tolvern::audio::platform;

WINE_TEST(TheProgramsOwnFile) {
    const fs::path self = platform::program_file();
    CHECK(self.is_absolute());
    CHECK(self.filename() == L"audio_platform_checks.exe");
    CHECK(self.parent_path().filename() == L"Программы с пробелами");
    CHECK(platform::is_program(self));
    CHECK(!platform::is_program(self.parent_path()));
    CHECK(!platform::is_program(self.parent_path() / L"ffmpeg.exe"));
}

WINE_TEST(TheEnvironmentInUtf8) {
    CHECK(!platform::get_env("ORVANTA_WINE_NOT_SET").has_value());
    const std::string value = "C:\\Программы\\ffmpeg;C:\\Tools";
    platform::set_env("ORVANTA_WINE_PATH", value);
    CHECK(platform::get_env("ORVANTA_WINE_PATH") == value);
    // Both copies of the environment see it: children started either way.
    const wchar_t* runtime = _wgetenv(L"ORVANTA_WINE_PATH");
    CHECK(runtime && std::wstring(runtime) == L"C:\\Программы\\ffmpeg;C:\\Tools");
    wchar_t block[256] = {};
    CHECK(GetEnvironmentVariableW(L"ORVANTA_WINE_PATH", block, 256) > 0);
    CHECK(std::wstring(block) == L"C:\\Программы\\ffmpeg;C:\\Tools");
}

WINE_TEST(PathEntriesComparedAsFolders) {
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        bool same;
    };
    const Case cases[] = {
        {L"C:\\Tools\\ffmpeg\\bin", L"c:\\tools\\FFMPEG\\bin\\", true},
        {L"C:\\Tools\\ffmpeg\\bin", L"C:\\Tools\\ffmpeg\\lib\\..\\bin", true},
        {L"C:\\Tools\\ffmpeg\\bin", L"C:/Tools/ffmpeg/bin", true},
        {L"C:\\", L"c:\\", true},
        {L"C:\\Программы\\Orvanta Rec", L"c:\\программы\\orvanta rec", true},
        {L"C:\\Tools\\ffmpeg\\bin", L"C:\\Tools\\ffmpeg", false},
        {L"C:\\Tools", L"D:\\Tools", false},
    };
    for (const Case& c : cases) {
        if (platform::same_folder(c.a, c.b) != c.same) {
            testing_wine::fail(__FILE__, __LINE__,
                               fs::path(c.a).string() + " / " + fs::path(c.b).string() +
                                   (c.same ? ": not the same" : ": the same"));
        }
    }
}

int wmain(int argc, wchar_t** argv) {
    return testing_wine::run_wine_tests(argc, argv);
}

// A started ffmpeg is tied to the program that started it: it sits in a job
// that ends it with that program.
WINE_TEST(AChildEndsWithThisProcess) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    wchar_t command[] = L"cmd.exe /c ping -n 30 127.0.0.1";
    CHECK(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                         nullptr, &startup, &child));
    CHECK(platform::end_with_this_process(child.dwProcessId));
    BOOL in_job = FALSE;
    CHECK(IsProcessInJob(child.hProcess, nullptr, &in_job));
    CHECK(in_job);
    TerminateProcess(child.hProcess, 0);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
}
