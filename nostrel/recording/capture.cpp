#include "nostrel/recording/capture.h"

#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace nostrel::capture {

namespace {

QString qtext(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

DevicePair pick_devices(const std::vector<Device>& devices,
                        const std::optional<std::string>& preference) {
    std::vector<const Device*> microphones;
    std::vector<const Device*> systems;
    for (const Device& d : devices) {
        if (d.kind == MICROPHONE) {
            microphones.push_back(&d);
        } else if (d.kind == SYSTEM) {
            systems.push_back(&d);
        }
    }
    if (microphones.empty()) {
        throw CaptureError(
            "Не найден микрофон. Проверьте, что он подключён и разрешён в параметрах "
            "конфиденциальности Windows.");
    }
    if (systems.empty()) {
        throw CaptureError(
            "Не найдено устройство системного звука (петля WASAPI). Проверьте, что звук "
            "выводится на колонки или наушники.");
    }
    const Device* microphone = microphones.front();
    if (preference && !preference->empty()) {
        const QString wanted = qtext(*preference);
        for (const Device* d : microphones) {
            if (qtext(d->name).contains(wanted, Qt::CaseInsensitive)) {
                microphone = d;
                break;
            }
        }
    }
    return {*microphone, *systems.front()};
}

Device by_name(const std::vector<Device>& devices, std::string_view name, std::string_view kind) {
    const Device* first = nullptr;
    for (const Device& d : devices) {
        if (d.kind != kind) {
            continue;
        }
        if (d.name == name) {
            return d;
        }
        if (!first) {
            first = &d;
        }
    }
    if (!first) {
        throw CaptureError("Не найдено ни одного устройства: " + std::string(kind));
    }
    return *first;
}

double level(const void* data, std::size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    const std::size_t samples = bytes / 2;
    int peak = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[2 * i]) |
                                                 static_cast<std::uint16_t>(p[2 * i + 1]) << 8);
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    return std::min(1.0, peak / 32768.0);
}

bool needs_keepalive(const Device& device) {
    return device.kind == SYSTEM;
}

}  // namespace nostrel::capture
