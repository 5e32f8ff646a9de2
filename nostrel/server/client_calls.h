// What the files of the server client's calls share (client_*.cpp): reading
// an answer, identifiers in paths, file parts. Defined in client.cpp beside
// the request routine; not for callers of Client.
#pragma once

#include <filesystem>
#include <string>

#include "nostrel/server/client_records.h"
#include "tolvern/http.h"
#include "tolvern/json_format.h"

namespace nostrel::client::detail {

// The body of an answer as JSON; AnswerError when it is none.
tolvern::Json body_json(const tolvern::http::Response& r);

// A member of an object answer as text; a JSON null answer, or the member
// null or missing, gives empty text.
std::string answer_text(const tolvern::http::Response& r, const char* key);

// A numeric identifier as a path segment or form field.
std::string id_text(long long id);

// Nothing but white space (or nothing at all).
bool blank(const std::string& s);

// A file part read from disk while it is sent, never whole in memory.
tolvern::http::Part file_part(const char* name, const std::filesystem::path& file,
                              const char* type);

}  // namespace nostrel::client::detail
