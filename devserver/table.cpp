/*
 * Turns the bytes of a table file into rows of UTF-8 cells, and rows back into a workbook. read()
 * looks at the leading bytes: a zip signature leads to read_xlsx, which opens a Book, lets
 * parts_of find the sheet and the shared strings, and then fills the cells; other bytes without a
 * zero among them go to read_csv. All parts of one Book draw on the same byte budget. The inner
 * functions throw short reasons, and read() puts the kind of file in front of them. workbook()
 * goes through a temporary file.
 */
#include "devserver/table.h"

#include <xlsxwriter.h>
#include <zip.h>
#include <QDir>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <QXmlStreamReader>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <stdexcept>

#include "tolvern/files.h"

namespace devserver::table {

namespace {

// --- Workbooks ---

struct ZipCloser {
    // Discarding closes the archive without trying to write anything back.
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

constexpr std::size_t PIECE = 65536;

// The parts of a workbook read through libzip, each read in pieces against
// one budget of uncompressed bytes shared by every part.
class Book {
public:
    // The zero passed with the buffer tells libzip not to free it, and libzip makes no copy
    // either: `bytes` must outlive the Book.
    explicit Book(const std::string& bytes) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        if (!source) {
            zip_error_fini(&error);
            throw std::runtime_error("не архив");
        }
        zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
        zip_error_fini(&error);
        if (!archive) {
            // libzip takes over the source only when the open succeeds, so after a failure it has
            // to be freed here.
            zip_source_free(source);
            throw std::runtime_error("не архив");
        }
        archive_.reset(archive);
    }

    // The part's bytes, or nothing when the archive has no such part.
    std::optional<std::string> part(const std::string& name) {
        const zip_int64_t index = zip_name_locate(archive_.get(), name.c_str(), 0);
        if (index < 0) {
            return std::nullopt;
        }
        std::unique_ptr<zip_file_t, ZipFileCloser> file(
            zip_fopen_index(archive_.get(), static_cast<zip_uint64_t>(index), 0));
        if (!file) {
            throw std::runtime_error("испорчен архив");
        }
        std::string out;
        // One buffer at most the budget's size, instead of doubling towards it.
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive_.get(), static_cast<zip_uint64_t>(index), 0, &stat) == 0 &&
            (stat.valid & ZIP_STAT_SIZE)) {
            // The size is what the archive states about itself, so it serves only as a capped hint
            // for the buffer. The limit is enforced below on the bytes really unpacked.
            out.reserve(
                static_cast<std::size_t>(std::min<zip_uint64_t>(stat.size, budget_ + PIECE)));
        }
        std::array<char, PIECE> piece;
        for (;;) {
            const zip_int64_t n = zip_fread(file.get(), piece.data(), piece.size());
            if (n < 0) {
                throw std::runtime_error("испорчен архив");
            }
            if (n == 0) {
                break;
            }
            const auto got = static_cast<std::size_t>(n);
            // Compared before subtracting, because budget_ is unsigned and would wrap round. With
            // 10 bytes left, a piece of 10 passes and leaves 0, while a piece of 11 throws.
            if (got > budget_) {
                throw std::runtime_error("книга слишком велика: распакованная больше 64 МБ");
            }
            budget_ -= got;
            out.append(piece.data(), got);
        }
        return out;
    }

private:
    std::unique_ptr<zip_t, ZipCloser> archive_;
    // Goes down with every part read and is never refilled: after a sheet of 40 MB, shared strings
    // of 30 MB fail although each would fit alone.
    std::size_t budget_ = MAX_UNPACKED;
};

QXmlStreamReader xml_of(const std::string& data) {
    // The reader keeps no copy of its own of raw data: `data` outlives it.
    return QXmlStreamReader(
        QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size())));
}

// A part name relative to the folder "xl/" of the workbook part.
std::string under_xl(const QString& target) {
    // Archive names have no leading slash: "worksheets/sheet1.xml" becomes
    // "xl/worksheets/sheet1.xml", and "/xl/worksheets/sheet1.xml" only loses its slash.
    std::string t = target.toStdString();
    if (!t.empty() && t.front() == '/') {
        return t.substr(1);
    }
    return "xl/" + t;
}

// The sheet shown first and the shared strings part, as the workbook names them.
struct Parts {
    std::string sheet;
    std::string shared = "xl/sharedStrings.xml";
};

// Works in two passes: workbook.xml gives the relationship id of the first sheet, then the
// relationships file turns that id into a part name. The sheet's file name is not assumed, since
// it need not follow the sheet order.
Parts parts_of(Book& book) {
    std::optional<std::string> workbook = book.part("xl/workbook.xml");
    if (!workbook) {
        throw std::runtime_error("в книге нет листа");
    }
    QString first_id;
    {
        QXmlStreamReader x = xml_of(*workbook);
        while (!x.atEnd() && first_id.isEmpty()) {
            x.readNext();
            if (x.isStartElement() && x.name() == u"sheet") {
                for (const QXmlStreamAttribute& a : x.attributes()) {
                    // Matched by local name and namespace, because the prefix (usually "r:") is
                    // the choice of the program that wrote the file.
                    if (a.name() == u"id" && a.namespaceUri().contains(u"relationships")) {
                        first_id = a.value().toString();
                    }
                }
            }
        }
    }
    if (first_id.isEmpty()) {
        throw std::runtime_error("в книге нет листа");
    }
    Parts parts;
    std::optional<std::string> rels = book.part("xl/_rels/workbook.xml.rels");
    if (rels) {
        QXmlStreamReader x = xml_of(*rels);
        while (!x.atEnd()) {
            x.readNext();
            if (!x.isStartElement() || x.name() != u"Relationship") {
                continue;
            }
            const QXmlStreamAttributes a = x.attributes();
            const QString target = a.value("Target").toString();
            if (a.value("Id") == first_id) {
                parts.sheet = under_xl(target);
            } else if (a.value("Type").endsWith(u"/sharedStrings")) {
                // Without such a relationship the default name in Parts stays in force. The sheet
                // has no default, so a missing relationships file ends in the throw below.
                parts.shared = under_xl(target);
            }
        }
    }
    if (parts.sheet.empty()) {
        throw std::runtime_error("в книге нет листа");
    }
    return parts;
}

// Reads the letters of a cell reference as a base-26 number with digits 1 to 26, then makes it
// zero-based. "A1" gives 0; "AB7" gives 1, then 1 * 26 + 2 = 28, so 27. A reference that starts
// with no capital letter gives -1, which read_xlsx drops.
int column_of(const QString& ref) {
    int col = 0;
    for (QChar c : ref) {
        // The bound on col stops a long run of letters before the multiplication can overflow an
        // int.
        if (c < 'A' || c > 'Z' || col > 100000) {
            break;
        }
        col = col * 26 + (c.unicode() - 'A' + 1);
    }
    return col - 1;
}

std::vector<std::string> shared_strings(Book& book, const std::string& name) {
    std::vector<std::string> shared;
    std::optional<std::string> data = book.part(name);
    if (!data) {
        // A workbook may lawfully have no shared strings, for example when its cells hold numbers
        // or inline text, so this is no error.
        return shared;
    }
    QXmlStreamReader x = xml_of(*data);
    QString current;
    bool in_si = false;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement() && x.name() == u"si") {
            in_si = true;
            current.clear();
        } else if (x.isEndElement() && x.name() == u"si") {
            // Pushed even when the item held no text: cells refer to strings by position, and a
            // skipped item would shift all later ones.
            shared.push_back(current.toStdString());
            in_si = false;
        } else if (in_si && x.isStartElement() && x.name() == u"t") {
            // Appended, since formatted text is stored as several runs, each with its own "t".
            current += x.readElementText();
        }
    }
    if (x.hasError()) {
        throw std::runtime_error("строки книги не читаются");
    }
    return shared;
}

Rows read_xlsx(const std::string& bytes) {
    Book book(bytes);
    const Parts parts = parts_of(book);
    std::optional<std::string> sheet = book.part(parts.sheet);
    if (!sheet) {
        throw std::runtime_error("в книге нет листа");
    }
    const std::vector<std::string> shared = shared_strings(book, parts.shared);
    Rows rows;
    QXmlStreamReader x = xml_of(*sheet);
    // Points into `rows` and is set again after each emplace_back, as growth of the vector may
    // move the rows. It is null until the first row opens, which keeps stray cells out.
    std::vector<std::string>* row = nullptr;
    int col = 0;
    QString type;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement() && x.name() == u"row") {
            if (rows.size() >= MAX_ROWS) {
                throw std::runtime_error("в листе больше 100000 строк — разбейте его на части");
            }
            rows.emplace_back();
            row = &rows.back();
            col = 0;
        } else if (x.isStartElement() && x.name() == u"c" && row) {
            QString ref = x.attributes().value("r").toString();
            // The reference on a cell is optional; without it the cell goes right after the last
            // one kept in this row.
            col = ref.isEmpty() ? static_cast<int>(row->size()) : column_of(ref);
            type = x.attributes().value("t").toString();
        } else if (x.isStartElement() && (x.name() == u"v" || x.name() == u"t") && row) {
            // "v" holds a stored value or a shared string index, "t" the text of an inline string.
            QString text = x.readElementText();
            std::string value = text.toStdString();
            if (type == u"s") {
                bool ok = false;
                int index = text.toInt(&ok);
                // An index that is no number or lies outside the list gives an empty cell instead
                // of failing the whole sheet.
                value = ok && index >= 0 && static_cast<std::size_t>(index) < shared.size()
                            ? shared[static_cast<std::size_t>(index)]
                            : std::string();
            }
            // Cells past MAX_COLUMNS are dropped without an error. A sheet may leave out blank
            // cells, so the row is widened first: a value in D after one in A resizes the row from
            // 1 to 4, with B and C empty. The += joins the runs of an inline string.
            if (col >= 0 && static_cast<std::size_t>(col) < MAX_COLUMNS) {
                if (row->size() <= static_cast<std::size_t>(col)) {
                    row->resize(static_cast<std::size_t>(col) + 1);
                }
                (*row)[static_cast<std::size_t>(col)] += value;
            }
        }
    }
    // The loop also ends on malformed XML, so this check is what keeps a sheet cut short from
    // passing as a complete one.
    if (x.hasError()) {
        throw std::runtime_error("лист книги не читается");
    }
    return rows;
}

// --- CSV ---

// Windows-1251 from 0x80 on; 0xC0..0xFF are А..я in order.
constexpr std::array<char16_t, 64> CP1251_HIGH = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

std::string from_cp1251(const std::string& bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (char b : bytes) {
        const auto c = static_cast<unsigned char>(b);
        if (c < 0x80) {
            text += QChar(c);
        } else if (c >= 0xC0) {
            // Works by offset: 0xE0 is 0x20 past 0xC0, which gives 0x0430, the small "а". The
            // bytes from 0x80 to 0xBF have no such order and go through the table.
            text += QChar(static_cast<char16_t>(0x0410 + (c - 0xC0)));
        } else {
            text += QChar(CP1251_HIGH[c - 0x80]);
        }
    }
    return text.toStdString();
}

// UTF-8 as it stands; any other text is what Russian Windows spreadsheet
// programs save by default.
std::string as_utf8(std::string text) {
    // A byte-order mark settles the encoding at once. It is removed so that it does not stick to
    // the first cell.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
        text.erase(0, 3);
        return text;
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    // Decoded only for the error flag, which is set while converting; the text itself is returned
    // as the original bytes.
    [[maybe_unused]] const QString decoded =
        utf8(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    return utf8.hasError() ? from_cp1251(text) : text;
}

// Picks the separator by counting candidates in the first line, then walks the text one character
// at a time. Bytes can be compared directly, since in UTF-8 the separators, quotes and line ends
// never occur inside a longer character.
Rows read_csv(const std::string& bytes) {
    const std::string text = as_utf8(bytes);
    std::string first = text.substr(0, text.find('\n'));
    char sep = ';';
    std::size_t best = 0;
    for (char c : {';', ',', '\t'}) {
        std::size_t n = static_cast<std::size_t>(std::count(first.begin(), first.end(), c));
        // Strictly greater, so a tie goes to the earlier candidate: "a,b;c,d" has two commas
        // against one semicolon and picks the comma, while "a,b;c" stays with ';'. A line with
        // none of them also keeps ';'.
        if (n > best) {
            best = n;
            sep = c;
        }
    }
    Rows rows;
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false;
    auto end_row = [&] {
        if (rows.size() >= MAX_ROWS) {
            throw std::runtime_error("в таблице больше 100000 строк — разбейте её на части");
        }
        rows.push_back(std::move(row));
        // A moved-from vector has no promised content; clearing makes it a known empty row for the
        // next line.
        row.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one: "a""b" in quotes reads as a"b.
            // Separators and line ends in there are plain text.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"' && cell.empty()) {
            // A quote opens a quoted cell only at its very start; in 15" it stays an ordinary
            // character.
            quoted = true;
        } else if (c == sep) {
            row.push_back(cell);
            cell.clear();
        } else if (c == '\n' || c == '\r') {
            // Takes "\r\n" as one line end, otherwise each line would be followed by an extra row.
            // A lone '\r' ends a line too.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            row.push_back(cell);
            cell.clear();
            end_row();
        } else {
            cell += c;
        }
    }
    // Closes a last line without a line end. After a final line end both are empty, and no extra
    // row appears.
    if (!cell.empty() || !row.empty()) {
        row.push_back(cell);
        end_row();
    }
    return rows;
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
    // A zero byte does not occur in ordinary UTF-8 or Windows-1251 text, so binary files stop here
    // before being read as one-byte characters.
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
    // The library writes files only: a temporary one, read back whole.
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/orvanta-table-XXXXXX.xlsx"));
    if (!file.open()) {
        throw std::runtime_error("Не удалось создать временный файл книги");
    }
    const std::string path = file.fileName().toStdString();
    // Closed so that the library can write to the path itself. The QTemporaryFile object still
    // owns the name and removes the file when it goes out of scope, so it must live until the
    // bytes are read back.
    file.close();
    lxw_workbook* book = workbook_new(path.c_str());
    if (!book) {
        throw std::runtime_error("Не удалось начать книгу");
    }
    // A fixed date keeps the same rows the same bytes (else the file carries
    // the moment it was made).
    lxw_doc_properties properties{};
    properties.created = 1767225600;  // 2026-01-01
    workbook_set_properties(book, &properties);
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Контакты");
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            worksheet_write_string(sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                                   rows[r][c].c_str(), nullptr);
        }
    }
    // The file is written only at this call, so reading it has to come after. The call also frees
    // the book and its sheet, which must not be used afterwards.
    if (workbook_close(book) != LXW_NO_ERROR) {
        throw std::runtime_error("Не удалось записать книгу");
    }
    return tolvern::read_file(tolvern::u8path(path));
}

}  // namespace devserver::table
