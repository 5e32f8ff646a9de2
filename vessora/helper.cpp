#include "vessora/helper.h"

namespace vessora {

namespace {

Reply error(const char* text, int code) {
    return Reply{{{"error", std::string(text)}}, code};
}

Reply outcome(std::int32_t status) {
    if (status == 0) {
        return Reply{{{"ok", true}}, 0};
    }
    return Reply{{{"error", keychain_text(status)}, {"status", std::int64_t{status}}}, 1};
}

Reply get(ItemStore& store, const Item& item) {
    std::optional<std::string> data;
    const std::int32_t status = store.copy_data(item, data);
    if (status == ITEM_NOT_FOUND) {
        return Reply{{{"value", nullptr}}, 0};
    }
    if (status == 0 && data && is_utf8(*data)) {
        return Reply{{{"value", std::move(*data)}}, 0};
    }
    return outcome(status);
}

Reply set(ItemStore& store, const Item& item, const Request& request) {
    const auto value = request.find("value");
    if (value == request.end() || value->second.empty() || value->second.size() > MAX_TOKEN) {
        return error(ТЕКСТ_ТОКЕН, 2);
    }
    std::int32_t status = store.update(item, value->second);
    if (status == ITEM_NOT_FOUND) {
        status = store.add(item, value->second);
    }
    return outcome(status);
}

Reply remove(ItemStore& store, const Item& item) {
    std::int32_t status = store.remove(item);
    if (status == ITEM_NOT_FOUND) {
        status = 0;
    }
    return outcome(status);
}

}  // namespace

Reply serve(CallerCheck& caller, ItemStore& store, const InputReader& read_input) {
    // Below 2 the helper was started by the system's launcher or is orphaned.
    const long parent = caller.parent();
    if (parent < 2 || !caller.trusted(parent)) {
        return error(ТЕКСТ_ПОДПИСЬ, 2);
    }
    store.disallow_interaction();

    const std::optional<std::string> input = read_input(MAX_REQUEST);
    if (!input || input->size() > MAX_REQUEST) {
        return error(ТЕКСТ_ЗАПРОС, 2);
    }
    const std::optional<Request> request = parse_request(*input);
    if (!request) {
        return error(ТЕКСТ_ЗАПРОС, 2);
    }
    const auto key = request->find("key");
    if (key == request->end() || !is_store_key(key->second)) {
        return error(ТЕКСТ_ЗАПРОС, 2);
    }
    const auto operation = request->find("operation");
    if (operation == request->end()) {
        return error(ТЕКСТ_ЗАПРОС, 2);
    }

    // The signature was checked on a process number. Had the parent ended
    // meanwhile, the helper would have been handed to another parent and the
    // number could now name an unrelated process: serve only the one that
    // was checked.
    if (caller.parent() != parent) {
        return error(ТЕКСТ_ПОДПИСЬ, 2);
    }

    const Item item{SERVICE, key->second};
    if (operation->second == "get") {
        return get(store, item);
    }
    if (operation->second == "set") {
        return set(store, item, *request);
    }
    if (operation->second == "delete") {
        return remove(store, item);
    }
    return error(ТЕКСТ_ОПЕРАЦИЯ, 2);
}

}  // namespace vessora
