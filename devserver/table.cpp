#include "devserver/table.h"
#include "devserver/http.h"

#include <zlib.h>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>

namespace devserver::table {

namespace {

std::uint32_t u16(const std::string& b, std::size_t at) {
    return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t u32(const std::string& b, std::size_t at) {
    return u16(b, at) | (u16(b, at + 2) << 16);
}

// The files of a zip archive, by name (only what the workbook needs).
std::map<std::string, std::string> unzip(const std::string& zip) {
    std::map<std::string, std::string> files;
    // End of central directory: the last "PK\5\6" in the final 64 KiB.
    std::size_t end =
        zip.size() >= 22 ? zip.rfind(std::string("PK\x05\x06", 4)) : std::string::npos;
    if (end == std::string::npos || end + 22 > zip.size()) {
        throw std::runtime_error("не архив");
    }
    std::uint32_t count = u16(zip, end + 10);
    std::size_t at = u32(zip, end + 16);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (at + 46 > zip.size() || u32(zip, at) != 0x02014b50) {
            throw std::runtime_error("испорчен архив");
        }
        std::uint32_t method = u16(zip, at + 10);
        std::uint32_t packed = u32(zip, at + 20);
        std::uint32_t size = u32(zip, at + 24);
        std::uint32_t name_len = u16(zip, at + 28);
        std::uint32_t extra_len = u16(zip, at + 30);
        std::uint32_t comment_len = u16(zip, at + 32);
        std::size_t local = u32(zip, at + 42);
        std::string name = zip.substr(at + 46, name_len);
        at += 46 + name_len + extra_len + comment_len;
        if (local + 30 > zip.size() || size > 256u * 1024 * 1024) {
            throw std::runtime_error("испорчен архив");
        }
        std::size_t data = local + 30 + u16(zip, local + 26) + u16(zip, local + 28);
        if (data + packed > zip.size()) {
            throw std::runtime_error("испорчен архив");
        }
        if (method == 0) {
            files[name] = zip.substr(data, packed);
        } else if (method == 8) {
            std::string out(size, '\0');
            z_stream z{};
            if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
                throw std::runtime_error("zlib");
            }
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
            z.avail_in = packed;
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = size;
            int rc = inflate(&z, Z_FINISH);
            inflateEnd(&z);
            if (rc != Z_STREAM_END) {
                throw std::runtime_error("испорчен архив");
            }
            out.resize(z.total_out);
            files[name] = std::move(out);
        }
    }
    return files;
}

int column_of(const QString& ref) {
    int col = 0;
    for (QChar c : ref) {
        if (c >= 'A' && c <= 'Z') {
            col = col * 26 + (c.unicode() - 'A' + 1);
        } else {
            break;
        }
    }
    return col - 1;
}

Rows read_xlsx(const std::string& bytes) {
    auto files = unzip(bytes);
    std::vector<std::string> shared;
    if (auto it = files.find("xl/sharedStrings.xml"); it != files.end()) {
        QXmlStreamReader x(QByteArray::fromStdString(it->second));
        QString current;
        bool in_si = false;
        while (!x.atEnd()) {
            x.readNext();
            if (x.isStartElement() && x.name() == u"si") {
                in_si = true;
                current.clear();
            } else if (x.isEndElement() && x.name() == u"si") {
                shared.push_back(current.toStdString());
                in_si = false;
            } else if (in_si && x.isStartElement() && x.name() == u"t") {
                current += x.readElementText();
            }
        }
    }
    std::string sheet;
    for (const auto& [name, data] : files) {
        if (name.rfind("xl/worksheets/", 0) == 0 && name.size() > 4 &&
            name.substr(name.size() - 4) == ".xml" &&
            (sheet.empty() || name == "xl/worksheets/sheet1.xml")) {
            sheet = data;
        }
    }
    if (sheet.empty()) {
        throw std::runtime_error("в книге нет листа");
    }
    Rows rows;
    QXmlStreamReader x(QByteArray::fromStdString(sheet));
    std::vector<std::string>* row = nullptr;
    int col = 0;
    QString type;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement() && x.name() == u"row") {
            rows.emplace_back();
            row = &rows.back();
            col = 0;
        } else if (x.isStartElement() && x.name() == u"c" && row) {
            QString ref = x.attributes().value("r").toString();
            col = ref.isEmpty() ? static_cast<int>(row->size()) : column_of(ref);
            type = x.attributes().value("t").toString();
        } else if (x.isStartElement() && (x.name() == u"v" || x.name() == u"t") && row) {
            QString text = x.readElementText();
            std::string value = text.toStdString();
            if (type == u"s") {
                bool ok = false;
                int index = text.toInt(&ok);
                value = ok && index >= 0 && static_cast<std::size_t>(index) < shared.size()
                            ? shared[static_cast<std::size_t>(index)]
                            : std::string();
            }
            if (col >= 0 && col < 200) {
                if (row->size() <= static_cast<std::size_t>(col)) {
                    row->resize(static_cast<std::size_t>(col) + 1);
                }
                (*row)[static_cast<std::size_t>(col)] += value;
            }
        }
    }
    if (x.hasError()) {
        throw std::runtime_error("лист книги не читается");
    }
    return rows;
}

Rows read_csv(std::string text) {
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
        text.erase(0, 3);
    }
    // A replacement character that was not in the text: the bytes are not UTF-8.
    if (QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
            .contains(QChar(0xFFFD)) &&
        text.find("\xEF\xBF\xBD") == std::string::npos) {
        throw std::runtime_error("файл не в UTF-8");
    }
    std::string first = text.substr(0, text.find('\n'));
    char sep = ';';
    std::size_t best = 0;
    for (char c : {';', ',', '\t'}) {
        std::size_t n = static_cast<std::size_t>(std::count(first.begin(), first.end(), c));
        if (n > best) {
            best = n;
            sep = c;
        }
    }
    Rows rows;
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"' && cell.empty()) {
            quoted = true;
        } else if (c == sep) {
            row.push_back(cell);
            cell.clear();
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            row.push_back(cell);
            cell.clear();
            rows.push_back(row);
            row.clear();
        } else {
            cell += c;
        }
    }
    if (!cell.empty() || !row.empty()) {
        row.push_back(cell);
        rows.push_back(row);
    }
    return rows;
}

void put16(std::string& b, std::uint32_t v) {
    b += static_cast<char>(v & 0xff);
    b += static_cast<char>((v >> 8) & 0xff);
}

void put32(std::string& b, std::uint32_t v) {
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}

std::string zip(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string out, central;
    for (const auto& [name, data] : files) {
        std::uint32_t crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0x0800);  // UTF-8 names
        put16(out, 0);       // stored
        put16(out, 0);
        put16(out, 0x21);
        put32(out, crc);
        put32(out, static_cast<std::uint32_t>(data.size()));
        put32(out, static_cast<std::uint32_t>(data.size()));
        put16(out, static_cast<std::uint32_t>(name.size()));
        put16(out, 0);
        out += name;
        out += data;
        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 20);
        put16(central, 0x0800);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, static_cast<std::uint32_t>(data.size()));
        put32(central, static_cast<std::uint32_t>(data.size()));
        put16(central, static_cast<std::uint32_t>(name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central += name;
    }
    std::uint32_t at = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(files.size()));
    put16(out, static_cast<std::uint32_t>(files.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, at);
    put16(out, 0);
    return out;
}

}  // namespace

Rows read(const std::string& bytes) {
    if (bytes.rfind("PK\x03\x04", 0) == 0) {
        try {
            return read_xlsx(bytes);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string("Книга Excel не читается: ") + e.what());
        }
    }
    if (bytes.find('\0') != std::string::npos) {
        throw std::runtime_error("Это не таблица: загрузите книгу Excel (.xlsx) или CSV");
    }
    try {
        return read_csv(bytes);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Таблица не читается: ") + e.what());
    }
}

std::string workbook(const Rows& rows) {
    std::string sheet =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<sheetData>";
    int r = 1;
    for (const auto& row : rows) {
        sheet += "<row r=\"" + std::to_string(r) + "\">";
        int c = 0;
        for (const std::string& cell : row) {
            std::string ref(1, static_cast<char>('A' + c++));
            sheet += "<c r=\"" + ref + std::to_string(r) + "\" t=\"inlineStr\"><is><t>" +
                     markup_escape(cell) + "</t></is></c>";
        }
        sheet += "</row>";
        ++r;
    }
    sheet += "</sheetData></worksheet>";
    const char* types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/"
        "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/"
        ">"
        "</Types>";
    const char* rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "officeDocument\" "
        "Target=\"xl/workbook.xml\"/></Relationships>";
    const char* book =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<sheets><sheet name=\"Контакты\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    const char* book_rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"worksheets/sheet1.xml\"/></Relationships>";
    return zip({{"[Content_Types].xml", types},
                {"_rels/.rels", rels},
                {"xl/workbook.xml", book},
                {"xl/_rels/workbook.xml.rels", book_rels},
                {"xl/worksheets/sheet1.xml", sheet}});
}

}  // namespace devserver::table
