// Writes the bash completion and the manual page of orvanta-rec, made from
// the command table, into a folder: make_docs <folder> <version>.
#include <fstream>
#include <iostream>
#include <string>

#include "nostrel/cli/manual.h"

namespace {

bool write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::cerr << "Не удалось записать " << path << '\n';
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "Использование: make_docs <папка> <версия>\n";
        return 2;
    }
    const std::string folder = argv[1];
    const bool ok = write(folder + "/orvanta-rec", nostrel::cli::bash_completion()) &&
                    write(folder + "/orvanta-rec.1", nostrel::cli::manual_page(argv[2]));
    return ok ? 0 : 1;
}
