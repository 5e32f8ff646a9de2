// Start at sign-in on Windows (nostrel/system/autostart_win.cpp): the
// per-user Run key, the Task Manager's switch, and switching off that
// leaves a value we did not write.
#include <windows.h>

#include <string>

#include "nostrel/system/autostart.h"
#include "tests/wine/wine_check.h"

namespace autostart = nostrel::autostart;

namespace {

// Both keys are opened under HKEY_CURRENT_USER, so these checks need no administrator rights.
constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* APPROVED_KEY =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

std::wstring run_value() {
    wchar_t text[2048] = {};
    DWORD size = sizeof text;
    if (RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, L"Orvanta Rec", RRF_RT_REG_SZ, nullptr, text,
                     &size) != ERROR_SUCCESS) {
        return L"<none>";
    }
    return text;
}

void set_run_value(const std::wstring& text) {
    // The size is in bytes and counts the closing zero: five characters give (5 + 1) * 2 = 12
    // bytes.
    RegSetKeyValueW(HKEY_CURRENT_USER, RUN_KEY, L"Orvanta Rec", REG_SZ, text.c_str(),
                    DWORD((text.size() + 1) * sizeof(wchar_t)));
}

void set_approved(BYTE first) {
    // The initializer sets the first byte and leaves the other eleven zero.
    BYTE data[12] = {first};
    RegSetKeyValueW(HKEY_CURRENT_USER, APPROVED_KEY, L"Orvanta Rec", REG_BINARY, data, sizeof data);
}

const std::filesystem::path WIDGET = L"C:\\Program Files\\Орванта Рек\\orvanta-rec-widget.exe";

}  // namespace

WINE_TEST(OnWritesTheQuotedProgram) {
    CHECK(autostart::offered());
    autostart::apply(true, WIDGET);
    CHECK(run_value() == L"\"C:\\Program Files\\Орванта Рек\\orvanta-rec-widget.exe\"");
    CHECK(autostart::enabled());
    autostart::apply(false);
    CHECK(run_value() == L"<none>");
    CHECK(!autostart::enabled());
}

WINE_TEST(WithoutAProgramItIsThisOne) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    autostart::apply(true);
    CHECK(run_value() == L"\"" + std::wstring(self) + L"\"");
    // Deleted by hand so that this program's own path does not stay registered for the next check.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, L"Orvanta Rec");
}

WINE_TEST(TaskManagersSwitchIsRespected) {
    autostart::apply(true, WIDGET);
    // The Run value stays the same through both steps, so the first byte alone must turn enabled()
    // from false to true.
    set_approved(0x03);
    CHECK(!autostart::enabled());
    set_approved(0x02);
    CHECK(autostart::enabled());
    RegDeleteKeyValueW(HKEY_CURRENT_USER, APPROVED_KEY, L"Orvanta Rec");
    autostart::apply(false);
}

WINE_TEST(OffLeavesAValueWeDidNotWrite) {
    // The value has our name but another program's path, so neither enabled() nor apply(false) may
    // take it for ours.
    set_run_value(L"\"C:\\Other\\other.exe\"");
    CHECK(!autostart::enabled());
    autostart::apply(false);
    CHECK(run_value() == L"\"C:\\Other\\other.exe\"");
    RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, L"Orvanta Rec");
}

int wmain(int argc, wchar_t** argv) {
    return testing_wine::run_wine_tests(argc, argv);
}
