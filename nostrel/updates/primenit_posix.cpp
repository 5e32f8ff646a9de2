// The swap script is a Windows affair: macOS updates through its updater
// library and Linux through its package.
#include <stdexcept>

#include "nostrel/updates/pomoshchnik.h"

namespace nostrel::обновление {

std::filesystem::path применить(const std::filesystem::path&, const std::filesystem::path&,
                                const std::string&, const std::filesystem::path&) {
    throw std::runtime_error("Обновление по файлам сборки есть только в Windows");
}

}  // namespace nostrel::обновление
