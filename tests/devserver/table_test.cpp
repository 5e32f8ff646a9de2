// The stand-in reading contact tables sent to /directory/parse: workbooks
// made here with libxlsxwriter and by hand with libzip, CSV texts in every
// shape people save them, and a workbook of compressed zeros that must not
// fill the server's memory.
#include <gtest/gtest.h>

#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/devserver/harness.h"
#include "tests/support/support.h"
#include "tolvern/files.h"

using namespace testing_devserver;
namespace fs = std::filesystem;

namespace {

using Sheet = std::vector<std::vector<std::string>>;

// A workbook written by libxlsxwriter (text cells go to the shared strings).
std::string xlsxwriter_book(const fs::path& folder, const std::vector<Sheet>& sheets) {
    // The file name is fixed, so a second call in the same folder replaces the earlier workbook.
    // zip_of uses another name, which lets one test make both kinds.
    const fs::path file = folder / "book.xlsx";
    lxw_workbook* book = workbook_new(file.c_str());
    for (const Sheet& rows : sheets) {
        // With a null name the library names the sheet itself. Sheets keep the order of the
        // vector, so sheets[0] is the first sheet of the workbook.
        lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            for (std::size_t c = 0; c < rows[r].size(); ++c) {
                // libxlsxwriter writes no cell for an empty string without a format. A row of four
                // empty strings is therefore a gap in the sheet, and {"", "стажёр", "Без Почты",
                // ""} leaves just B and C filled, so a reader has to place cells by their
                // references and not by counting them.
                worksheet_write_string(sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                                       rows[r][c].c_str(), nullptr);
            }
        }
    }
    // Closing is what writes the file and frees the book, so it has to come before the read.
    // EXPECT is used because ASSERT cannot return from a function that gives back a string.
    EXPECT_EQ(workbook_close(book), LXW_NO_ERROR);
    return tolvern::read_file(file);
}

// A zip written by libzip from named parts; `zeros` adds parts of that many
// zero bytes (compressed, from a sparse file on disk).
std::string zip_of(const fs::path& folder,
                   const std::vector<std::pair<std::string, std::string>>& parts,
                   const std::vector<std::string>& zero_parts = {}, std::uint64_t zeros = 0) {
    const fs::path file = folder / "hand.xlsx";
    fs::remove(file);
    int error = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(z, nullptr);
    for (const auto& part : parts) {
        // The last argument 0 leaves the buffer with the caller: libzip reads it as late as
        // zip_close, so the strings in `parts` must stay alive and unchanged until then.
        zip_source_t* s = zip_source_buffer(z, part.second.data(), part.second.size(), 0);
        EXPECT_GE(zip_file_add(z, part.first.c_str(), s, ZIP_FL_ENC_UTF_8), 0);
    }
    const fs::path empty = folder / "zeros.bin";
    if (!zero_parts.empty()) {
        // The file is created empty and then stretched, so the zeros are never held in this
        // process as one buffer.
        std::ofstream(empty).close();
        fs::resize_file(empty, zeros);
    }
    for (const std::string& name : zero_parts) {
        // Start 0 and length 0 take the whole file. It is read during zip_close, so it has to stay
        // on disk until then; several parts can share it.
        zip_source_t* s = zip_source_file(z, empty.c_str(), 0, 0);
        const zip_int64_t index = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
        EXPECT_GE(index, 0);
        // Level 1 is the fastest deflate setting, and long runs of zeros still shrink to a tiny
        // fraction of their size.
        zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
    }
    // Reading the sources, compressing and writing all happen here; before this call the archive
    // on disk is not complete.
    EXPECT_EQ(zip_close(z), 0);
    return tolvern::read_file(file);
}

// The list names no part types, yet the hand-made workbook is expected to be read, so the parser
// has to find its sheets through the relationships.
const std::string CONTENT_TYPES =
    R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";
const std::string RELS_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A workbook whose first sheet (in the workbook's order) lies in sheet2.xml
// and holds inline strings; sheet1.xml is the second sheet.
std::vector<std::pair<std::string, std::string>> inline_book(const std::string& first_rows) {
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    // The path to the first sheet is: first <sheet> entry, its r:id rId7, the relationship rId7,
    // then sheet2.xml. Taking the lowest part name or the first relationship would give "Не тот
    // лист" instead. One target is absolute and the other relative to xl/, so both forms occur.
    return {
        {"[Content_Types].xml", CONTENT_TYPES},
        {"xl/workbook.xml", "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + RELS_NS +
                                "\"><sheets><sheet name=\"Люди\" sheetId=\"1\" r:id=\"rId7\"/>"
                                "<sheet name=\"Прочее\" sheetId=\"2\" r:id=\"rId3\"/></sheets>"
                                "</workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId3\" Type=\"" +
             RELS_NS + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>" +
             "<Relationship Id=\"rId7\" Type=\"" + RELS_NS +
             "/worksheet\" Target=\"/xl/worksheets/sheet2.xml\"/></Relationships>"},
        {"xl/worksheets/sheet2.xml",
         "<worksheet xmlns=\"" + main + "\"><sheetData>" + first_rows + "</sheetData></worksheet>"},
        {"xl/worksheets/sheet1.xml",
         "<worksheet xmlns=\"" + main +
             "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Не тот лист</t></is>"
             "</c></row></sheetData></worksheet>"},
    };
}

// Cell texts go into the XML unescaped, so they must not hold & or <. Columns are single letters,
// which limits a row to 26 cells.
std::string inline_row(int r, const std::vector<std::string>& cells) {
    std::string out = "<row r=\"" + std::to_string(r) + "\">";
    char column = 'A';
    for (const std::string& cell : cells) {
        // The letter moves on after each use: row 2 with three cells gets the references A2, B2
        // and C2.
        out += std::string("<c r=\"") + column++ + std::to_string(r) +
               "\" t=\"inlineStr\"><is><t>" + cell + "</t></is></c>";
    }
    return out + "</row>";
}

struct Found {
    std::string name, company, position, email;
    bool operator==(const Found&) const = default;
};

// GoogleTest finds this operator through the namespace of Found and prints readable people when a
// comparison fails.
std::ostream& operator<<(std::ostream& out, const Found& f) {
    return out << f.name << " | " << f.company << " | " << f.position << " | " << f.email;
}

// Peak and current resident memory of a process, in KiB.
long status_kib(int pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // The colon is part of the match, so a key that is merely the beginning of a longer one
        // does not hit.
        if (line.rfind(key + ":", 0) == 0) {
            // stol skips the blanks and stops at the unit: "VmRSS:   5120 kB" gives 5120.
            return std::stol(line.substr(key.size() + 1));
        }
    }
    return -1;
}

// GoogleTest builds a new fixture for each test, so each one has its own server process, token and
// folder. The token's initializer calls the server, so `server` must stay declared above it.
class ParseTable : public ::testing::Test {
protected:
    DevServer server;
    std::string token = server.access_token("smirnova");
    testing_support::TempDir folder;

    Response parse(const std::string& bytes, const std::string& name) {
        Request r;
        r.method = "POST";
        r.url = server.server() + "/directory/parse";
        r.headers = {{"Authorization", "Bearer " + token}};
        // The content type says nothing about the format, which leaves the bytes and the file name
        // for the server to go by.
        r.parts = {{"table", bytes, name, "application/octet-stream", {}}};
        r.timeout_ms = 120000;
        return http(r);
    }

    std::vector<Found> people(const std::string& bytes, const std::string& name) {
        Response r = parse(bytes, name);
        EXPECT_EQ(r.status, 200) << r.body;
        std::vector<Found> out;
        // An error answer is not parsed as a list of people. The empty result then also fails the
        // caller's comparison, after the body has been printed.
        if (r.status != 200) {
            return out;
        }
        const tolvern::Json answer = r.json();
        for (const auto& p : answer["people"]) {
            // A missing id passes as 0 too; a non-zero id in the answer fails.
            EXPECT_EQ(p.value("id", 0), 0);
            // A missing field and an empty one both become an empty string here, so the
            // comparisons do not tell them apart.
            out.push_back({p.value("name", ""), p.value("company", ""), p.value("position", ""),
                           p.value("email", "")});
        }
        return out;
    }
};

}  // namespace

TEST_F(ParseTable, WorkbooksReadTheFirstSheetInTheWorkbooksOrder) {
    // Shared strings, headers in another order, a second sheet left alone.
    const std::string book =
        xlsxwriter_book(folder.path(), {{{"Почта", "Должность", "ФИО", "Компания"},
                                         {"Orlov@Wind.test", "инженер", "Орлов Пётр", "Ветер & Ко"},
                                         {"", "", "", ""},
                                         {"", "стажёр", "Без Почты", ""}},
                                        {{"Имя"}, {"Со второго листа"}}});
    // Beyond the column order this pins three rules: the e-mail comes back in lower case, the
    // blank row yields nobody, and a person without an e-mail is kept. The & in the company must
    // survive the XML escaping.
    EXPECT_EQ(people(book, "список.xlsx"),
              (std::vector<Found>{{"Орлов Пётр", "Ветер & Ко", "инженер", "orlov@wind.test"},
                                  {"Без Почты", "", "стажёр", ""}}));

    // Inline strings; the first sheet is not the part named sheet1.xml.
    const std::string hand = zip_of(
        folder.path(),
        inline_book(inline_row(1, {"Имя", "Компания", "Почта"}) +
                    inline_row(2, {"Сидорчук Иван", "Кварц-Лайн", "sidorchuk@quartzline.test"})));
    EXPECT_EQ(
        people(hand, "руками.xlsx"),
        (std::vector<Found>{{"Сидорчук Иван", "Кварц-Лайн", "", "sidorchuk@quartzline.test"}}));
}

TEST_F(ParseTable, CsvInEveryShapePeopleSaveIt) {
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<Found> expected;
    };
    // Three of the cases expect this same list, so they differ in separator, header and encoding
    // mark alone. The first company contains a semicolon, which must not split the field in the
    // quoted case.
    const std::vector<Found> two = {{"Первый Человек", "Рога; и копыта", "", "a@b.test"},
                                    {"Второй", "Север", "аналитик", ""}};
    // A hexadecimal escape takes in all hex digits that follow it, so when editing the byte
    // strings keep a letter such as A or a digit from directly following one.
    const std::vector<Case> cases = {
        {"semicolons, quoted separator, header in another order",
         "Почта;ФИО;Компания;Должность\r\na@b.test;Первый Человек;\"Рога; и копыта\";\r\n"
         ";Второй;Север;аналитик\r\n",
         two},
        {"commas, byte-order mark",
         "\xEF\xBB\xBFИмя,Компания,Должность,Почта\n\"Первый Человек\",\"Рога; и "
         "копыта\",,a@b.test\nВторой,Север,аналитик,\n",
         two},
        {"tabs, no header (name, company, position, e-mail)",
         "Первый Человек\tРога; и копыта\t\ta@b.test\nВторой\tСевер\tаналитик\t\n", two},
        {"a line break inside quotes",
         "Имя;Компания\n\"Иван\nПетров\";\"ООО \"\"Кит\"\"\"\n",
         {{"Иван\nПетров", "ООО \"Кит\"", "", ""}}},
        // "Имя;Компания\r\nЁжиков Пётр;Щит\r\n" as Russian Windows saves it.
        {"Windows-1251",
         "\xC8\xEC\xFF;\xCA\xEE\xEC\xEF\xE0\xED\xE8\xFF\r\n\xA8\xE6\xE8\xEA\xEE\xE2 "
         "\xCF\xB8\xF2\xF0;\xD9\xE8\xF2\r\n",
         {{"Ёжиков Пётр", "Щит", "", ""}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(people(c.bytes, "list.csv"), c.expected) << c.what;
    }
}

TEST_F(ParseTable, WhatIsNotATableIsRefusedAndZerosNeverFillTheMemory) {
    // The explicit length 3 is needed because a string made from the bare literal would end at its
    // first zero byte. The three inputs are plain binary, a zip signature without an archive, and
    // a valid zip without a workbook.
    for (const std::string& bytes :
         {std::string("\0\1\2", 3), std::string("PK\x03\x04 not really a zip"),
          zip_of(folder.path(), {{"readme.txt", "нет книги"}})}) {
        Response r = parse(bytes, "x.xlsx");
        EXPECT_EQ(r.status, 400) << r.body;
    }

    // Three parts of 200 MiB of zeros each (the sheet, the shared strings and
    // one more), a few hundred kilobytes on the wire.
    const std::uint64_t zeros = 200ull * 1024 * 1024;
    std::vector<std::pair<std::string, std::string>> parts = inline_book("");
    // The real sheet goes first, because zip_file_add without the overwrite flag refuses a name
    // already present. The zeros then take its place, and the workbook still points to that part
    // as its first sheet.
    parts.erase(std::remove_if(parts.begin(), parts.end(),
                               [](const auto& p) { return p.first == "xl/worksheets/sheet2.xml"; }),
                parts.end());
    const std::string bomb =
        zip_of(folder.path(), parts,
               {"xl/worksheets/sheet2.xml", "xl/sharedStrings.xml", "xl/media/image1.png"}, zeros);
    // The body has to be small, or its own size could account for growth measured below.
    ASSERT_LT(bomb.size(), 20u * 1024 * 1024);

    // The baseline is taken before the request. A failed lookup gives -1 and stops the test at the
    // next check.
    const long before = status_kib(server.pid(), "VmRSS");
    ASSERT_GT(before, 0);
    // The peak starts again from the present size.
    std::ofstream("/proc/" + std::to_string(server.pid()) + "/clear_refs") << "5";
    Response r = parse(bomb, "нули.xlsx");
    EXPECT_EQ(r.status, 400) << r.body;
    // The limit named in the message shows that the refusal came from the size and not from some
    // other parsing error.
    EXPECT_NE(r.body.find("64 МБ"), std::string::npos) << r.body;
    const long peak = status_kib(server.pid(), "VmHWM");
    // The allowance is 98304 KiB. From 40000 KiB before, a peak of 130000 passes, while holding
    // even one unpacked part adds 204800 and fails.
    EXPECT_LT(peak - before, 96 * 1024) << "KiB over the resident size before the request";

    // And the server answers afterwards.
    EXPECT_EQ(people("Имя\nЖивой\n", "after.csv"), (std::vector<Found>{{"Живой", "", "", ""}}));
}
