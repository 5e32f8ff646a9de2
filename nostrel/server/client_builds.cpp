// The calls about the published build of the widget: the call to update,
// the version, the manifest and single files. The streamed download of a
// file is beside the request routine, in client.cpp.
#include "nostrel/server/client.h"
#include "nostrel/server/client_calls.h"

using tolvern::Json;

namespace nostrel::client {

using namespace detail;

std::string Client::зовут_обновиться() const {
    return answer_text(_request({.path = "/update-call"}), "version");
}

std::string Client::версия_сборки() const {
    return answer_text(_request({.path = "/widget/version"}), "version");
}

Json Client::опись_сборки() const {
    Json j = body_json(_request({.path = "/widget/manifest"}));
    read::object(j);
    return j;
}

std::string Client::файл_сборки(const std::string& путь) const {
    return _request({.path = "/widget/file",
                     .срок = СРОК_ЗАГРУЗКИ,
                     .нет_такого = "Нет такого файла сборки: " + путь,
                     .query = {{"path", путь}}})
        .body;
}
}  // namespace nostrel::client
