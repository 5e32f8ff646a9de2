// Devices, the platform choice and the WAV writer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nostrel/recording/capture.h"
#include "nostrel/recording/platforma.h"
#include "nostrel/recording/wav_writer.h"
#include "tests/nostrel/recording/sound_support.h"
#include "tests/support/support.h"
#include "tolvern/files.h"

using namespace nostrel;
using capture::CaptureError;
using capture::Device;
using capture::MICROPHONE;
using capture::SYSTEM;
using testing_support::TempDir;

namespace {

// The index is given by each test and need not equal the position among devices of one kind: in
// the first table below the first microphone has index 1.
Device mic(int index, const std::string& name) {
    return {index, name, MICROPHONE, 44100, 1};
}
Device loop(int index, const std::string& name) {
    return {index, name, SYSTEM, 48000, 2};
}

// A call that throws nothing returns a text of its own, so a missing exception fails the
// comparison with the expected message and does not slip through.
std::string failure_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no failure)";
}

}  // namespace

TEST(PickDevices, Table) {
    const std::vector<Device> devices = {loop(0, "Динамики"), mic(1, "Встроенный микрофон"),
                                         mic(2, "USB Гарнитура"), loop(3, "HDMI")};
    struct Case {
        std::optional<std::string> preference;
        int microphone;
    };
    // No preference and an empty one both mean the first microphone. "гарнитура" is found inside
    // "USB Гарнитура" despite the capital, which needs case folding beyond ASCII, and gives 2; an
    // unknown name falls back to 1.
    const Case cases[] = {
        {std::nullopt, 1}, {"", 1},
        {"гарнитура", 2},  // part of a later name, other letter case
        {"usb", 2},        {"нет такого", 1},
    };
    for (const Case& c : cases) {
        auto [m, s] = capture::pick_devices(devices, c.preference);
        EXPECT_EQ(m.index, c.microphone) << c.preference.value_or("(none)");
        EXPECT_EQ(s.index, 0) << "the system device is always the first";
    }
}

TEST(PickDevices, MissingKinds) {
    EXPECT_EQ(failure_of([] { capture::pick_devices({loop(0, "Динамики")}); }),
              "Не найден микрофон. Проверьте, что он подключён и разрешён в параметрах "
              "конфиденциальности Windows.");
    EXPECT_EQ(failure_of([] {
                  capture::pick_devices({mic(0, "А"), mic(1, "Б")});
              }),
              "Не найдено устройство системного звука (петля WASAPI). Проверьте, что звук "
              "выводится на колонки или наушники.");
    // With no devices at all only the exception type is checked, so the order in which the two
    // kinds are looked for stays free.
    EXPECT_THROW(capture::pick_devices({}), CaptureError);
}

TEST(ByName, Table) {
    const std::vector<Device> devices = {mic(0, "Первый"), loop(1, "Динамики"), mic(2, "Второй"),
                                         loop(3, "Второй")};
    // One microphone and one system device share this name, so the kind has to decide between 2
    // and 3.
    EXPECT_EQ(capture::by_name(devices, "Второй", MICROPHONE).index, 2);
    EXPECT_EQ(capture::by_name(devices, "Второй", SYSTEM).index, 3);
    EXPECT_EQ(capture::by_name(devices, "второй", MICROPHONE).index, 0) << "exact names only";
    // A name that is gone falls back to the first device of the wanted kind, so a remembered
    // device that was unplugged does not stop a recording.
    EXPECT_EQ(capture::by_name(devices, "Пропал", MICROPHONE).index, 0);
    EXPECT_EQ(capture::by_name(devices, "", SYSTEM).index, 1);
    // The fallback stays within the kind: with no system device present the call fails, although a
    // microphone bears the very name asked for.
    EXPECT_EQ(failure_of([&] { capture::by_name({mic(0, "А")}, "А", SYSTEM); }),
              "Не найдено ни одного устройства: система");
}

TEST(Level, Table) {
    struct Case {
        std::vector<unsigned char> bytes;
        double level;
    };
    // The level is the largest absolute sample divided by 32768, from little-endian 16-bit
    // samples. Bytes 00 40 make 0x4000 = 16384 and 00 E0 make -8192, so the peak gives 0.5, where
    // a mean of the two would give 0.375. The magnitude of -32768 does not fit into 16 bits and
    // needs a wider type.
    const Case cases[] = {
        {{}, 0.0},
        {{0, 0, 0, 0}, 0.0},
        {{0x00, 0x80}, 1.0},              // -32768
        {{0xFF, 0x7F}, 32767.0 / 32768},  // the loudest positive sample
        {{0x00, 0x40, 0x00, 0xE0}, 0.5},  // 16384 and -8192
        {{0x00, 0x20, 0x7F}, 0.25},       // 8192 and an odd last byte, ignored
        {{0x7F}, 0.0},                    // a single byte is no sample
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(capture::level(c.bytes.data(), c.bytes.size()), c.level);
    }
}

TEST(Capture, KeepaliveOnlyForTheSystemSound) {
    EXPECT_TRUE(capture::needs_keepalive(loop(0, "Динамики")));
    EXPECT_FALSE(capture::needs_keepalive(mic(0, "Микрофон")));
}

TEST(Platform, Names) {
    EXPECT_EQ(платформа::система("win32"), "windows");
    EXPECT_EQ(платформа::система("darwin"), "macos");
    EXPECT_EQ(платформа::система("linux"), "linux");
    // An unknown name passes through unchanged, so that the error message can show it.
    EXPECT_EQ(платформа::система("freebsd14"), "freebsd14");
    // Without an argument the answer is the system of the running program, so this expectation
    // holds only where the tests run on Linux.
    EXPECT_EQ(платформа::система(), "linux");
}

TEST(Platform, UnsupportedSystemRaises) {
    // The message ends with the name that was passed in, and all four calls must refuse with the
    // same words.
    const std::string text = "Запись встреч работает на Windows и macOS. Здесь: freebsd14";
    EXPECT_EQ(failure_of([] { платформа::захват("freebsd14"); }), text);
    EXPECT_EQ(failure_of([] { платформа::прослушивание("freebsd14"); }), text);
    EXPECT_EQ(failure_of([] { платформа::устройства("freebsd14"); }), text);
    EXPECT_EQ(failure_of([] { платформа::найти_устройства("freebsd14"); }), text);
    EXPECT_THROW(платформа::захват("freebsd14"), платформа::НетПоддержки);
    EXPECT_THROW(платформа::устройства("freebsd14"), CaptureError)
        << "shown like any capture error";
    // These three answer everywhere.
    EXPECT_EQ(платформа::система("freebsd14"), "freebsd14");
    // A system that needs no permissions also reports both as granted, so a caller can ask without
    // first checking the platform.
    EXPECT_FALSE(платформа::нужны_разрешения("freebsd14"));
    EXPECT_EQ(платформа::запросить_разрешения("freebsd14"),
              (платформа::Разрешения{"granted", "granted"}));
    EXPECT_TRUE(платформа::нужны_разрешения("macos"));
    EXPECT_FALSE(платформа::нужны_разрешения("windows"));
    EXPECT_FALSE(платформа::нужны_разрешения());
    EXPECT_EQ(платформа::запросить_разрешения(), (платформа::Разрешения{"granted", "granted"}));
}

TEST(Platform, ThisSystemHasBackEnds) {
    auto writers = платформа::захват();
    auto listeners = платформа::прослушивание();
    // The platform functions return factories, and a writer comes into being only when the factory
    // is called. Both writers are alive at the comparison, so different addresses prove two
    // objects and not one address used twice.
    auto a = writers();
    auto b = writers();
    EXPECT_NE(a.get(), b.get()) << "every call makes a new writer";
    EXPECT_NE(listeners().get(), nullptr);
}

TEST(WavWriter, HeaderDescribesTheSound) {
    TempDir dir;
    // The subfolder does not exist yet in the new temporary directory, so writing the file has to
    // create it.
    const auto path = dir / "папка/дорожка.wav";
    testing_support::write_tone_wav(path, 48000, 2, 1.5, 440);
    auto h = testing_support::read_wav_header(path);
    EXPECT_EQ(h.channels, 2);
    EXPECT_EQ(h.rate, 48000);
    EXPECT_EQ(h.bits, 16);
    // 1.5 s at 48000 Hz is 72000 frames, and a frame takes 4 bytes, two channels of two bytes
    // each.
    EXPECT_EQ(h.data_size, 72000u * 4);
    // The RIFF size leaves out its own first 8 bytes, so with a 44-byte header it is the data size
    // plus 36.
    EXPECT_EQ(h.riff_size, h.data_size + 36);
    EXPECT_EQ(h.file_size, h.data_size + 44u);
}

TEST(WavWriter, SizesFollowTheSoundWhileRecording) {
    // What a killed program leaves: a header that describes all but the last second.
    TempDir dir;
    const auto path = dir / "дорожка.wav";
    WavWriter wav;
    wav.open(path, 1, 16000);
    // 1600 samples at 16000 Hz are a tenth of a second, or 3200 bytes, so the loop writes 3.5
    // seconds and passes several whole seconds.
    std::vector<std::int16_t> tenth(1600, 100);
    std::uint32_t last = 0;
    for (int i = 1; i <= 35; ++i) {
        wav.write(tenth.data(), tenth.size() * 2);
        // The header is read from disk while the writer still has the file open, so sizes that
        // were only buffered would not count.
        auto h = testing_support::read_wav_header(path);
        EXPECT_GE(h.data_size, last) << i;
        EXPECT_LE(h.data_size, static_cast<std::uint32_t>(i) * 3200) << i;
        // 32000 bytes are one second of this format. They are added on the left, not subtracted on
        // the right, because the values are unsigned and a difference below zero would wrap to a
        // huge number during the first second.
        EXPECT_GE(h.data_size + 32000, static_cast<std::uint32_t>(i) * 3200)
            << "never more than a second behind, after " << i << " tenths";
        EXPECT_EQ(h.riff_size, h.data_size + 36);
        last = h.data_size;
    }
    wav.close();
    // Closing brings the header up to date with the last part second: 35 * 3200 = 112000 bytes.
    EXPECT_EQ(testing_support::read_wav_header(path).data_size, 35u * 3200);
    wav.close();  // a second close does nothing
}

TEST(WavWriter, SilenceGaps) {
    TempDir dir;
    const auto path = dir / "дорожка.wav";
    WavWriter wav;
    wav.open(path, 2, 8000);
    // The length is given in bytes, not frames: 10000 bytes are 2500 stereo frames, and the file
    // grows by exactly 10000.
    wav.write_silence(10000);
    wav.close();
    const std::string bytes = tolvern::read_file(path);
    // An ASSERT, because the search below also returns npos for a file that ends at its header,
    // and would then pass without any silence written.
    ASSERT_EQ(bytes.size(), 44u + 10000);
    EXPECT_EQ(bytes.find_first_not_of('\0', 44), std::string::npos);
}
