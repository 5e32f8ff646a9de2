// A meeting of the signed-in employee waiting for its voices to be named,
// with the voices a test chooses (as the speakers call serves them).
#pragma once

#include <string>

#include "nostrel/server/client.h"
#include "tests/nostrel/server/standin.h"
#include "tests/support/support.h"
#include "tolvern/json_format.h"

namespace testing_support {

// A voice as the server sends it.
inline tolvern::Json voice_json(const std::string& label, const std::string& name = {},
                                tolvern::Json samples = tolvern::Json::array(),
                                tolvern::Json known = nullptr) {
    return {{"label", label}, {"name", name},   {"seconds", 95},       {"share", 0.25},
            {"replies", 7},   {"known", known}, {"by_voice", nullptr}, {"samples", samples}};
}

// A meeting in "needs_speakers" with these participants ("name; company;
// e-mail" lines) and voices. The recording is a stand-in file unless given.
inline long long naming_meeting(StandIn& standin, const nostrel::Settings& me,
                                const std::string& participants, const tolvern::Json& voices) {
    TempDir folder;
    const auto file = folder / "запись.opus";
    write_text(file, "not really opus");
    const long long id =
        nostrel::client::Client(me).send(file, "Пилот «Кварц»", "letter", participants).id;
    standin.control("POST", "/_test/meetings/" + std::to_string(id),
                    {{"status", "needs_speakers"}, {"speakers", voices}});
    return id;
}

}  // namespace testing_support
