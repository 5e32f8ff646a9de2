#include "nostrel/admin/zhurnal_vidzheta.h"

#include <QString>
#include <fstream>

namespace nostrel::журнал_виджета {

namespace {

bool продолжение(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::size_t символов(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) {
        n += продолжение(c) ? 0 : 1;
    }
    return n;
}

// Undecodable bytes become U+FFFD.
std::string как_utf8(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

}  // namespace

std::string хвост(std::string_view текст, std::size_t предел) {
    if (символов(текст) <= предел) {
        return std::string(текст);
    }
    // The byte where the last `предел` characters begin.
    std::size_t начало = текст.size();
    for (std::size_t взято = 0; взято < предел;) {
        --начало;
        if (!продолжение(текст[начало])) {
            ++взято;
        }
    }
    std::string_view кусок = текст.substr(начало);
    const std::size_t перевод = кусок.find('\n');
    if (перевод != std::string_view::npos && символов(кусок.substr(0, перевод)) < предел / 2) {
        кусок.remove_prefix(перевод + 1);
    }
    std::string out = ОТБРОШЕНО;
    out += '\n';
    out += кусок;
    return out;
}

std::string прочитать_журнал(const std::filesystem::path& файл, std::size_t предел) {
    std::ifstream in(файл, std::ios::binary);
    if (!in) {
        return {};
    }
    in.seekg(0, std::ios::end);
    const std::streamoff размер = in.tellg();
    if (размер < 0) {
        return {};
    }
    // A character takes at most four bytes; a little more leaves room for the
    // bytes skipped up to the first character boundary.
    const auto нужно = static_cast<std::streamoff>(предел * 4 + 16);
    const std::streamoff с = размер > нужно ? размер - нужно : 0;
    std::string bytes(static_cast<std::size_t>(размер - с), '\0');
    in.seekg(с);
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        return {};
    }
    std::string_view view = bytes;
    if (с > 0) {
        std::size_t граница = 0;
        while (граница < view.size() && продолжение(view[граница])) {
            ++граница;
        }
        view.remove_prefix(граница);
        std::string текст = как_utf8(view);
        if (символов(текст) > предел) {
            return хвост(текст, предел);
        }
        // Too many undecodable bytes to know where the end begins: read it all.
        in.seekg(0);
        bytes.assign(static_cast<std::size_t>(размер), '\0');
        if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
            return {};
        }
        view = bytes;
    }
    return хвост(как_utf8(view), предел);
}

}  // namespace nostrel::журнал_виджета
