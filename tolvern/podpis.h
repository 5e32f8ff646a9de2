// The signature under the summary letter: the farewell, the sender and the
// agency's logo. The letter embeds it as text and as markup, and the sending
// attaches the logo file under the content identifier ЛОГОТИП that the markup
// refers to, so the two can never drift apart.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvern::подпись {

// Content identifier of the logo attachment.
inline constexpr std::string_view ЛОГОТИП = "logo-orvanta";
inline constexpr std::string_view ОТ_КОГО = "Мирвена Orvanta-Rec";
inline constexpr std::string_view ПРОЩАНИЕ = "С уважением,";
// Width and height of the logo in the markup, in pixels.
inline constexpr int СТОРОНА = 44;

// The logo file "логотип.png": in the core's data folder "tolvern/assets"
// beside the program, or in the core's own assets folder of the source tree.
std::filesystem::path ФАЙЛ();

// The logo's bytes, read once; empty when the file cannot be read (the letter
// matters more than the picture).
const std::string& логотип();

// "С уважением," and "Мирвена Orvanta-Rec" on two lines.
std::string текстом();

// The HTML signature; `цвет` is the CSS colour of the separating line. The
// logo image is left out when there are no logo bytes.
std::string разметкой(std::string_view цвет);

// For tests: read the logo from this file from now on (again once).
void заменить_файл(const std::filesystem::path& файл);

}  // namespace tolvern::подпись
