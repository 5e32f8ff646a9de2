#include "nostrel/recording/capture.h"

#include <QString>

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

}  // namespace nostrel::capture
