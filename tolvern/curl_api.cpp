/*
 * Fills a table of libcurl function pointers on the first call and hands the same table to later
 * callers. Global initialisation runs at the end of the load, before the table is handed out, and
 * concurrent first callers wait for one load to finish.
 */
#include "tolvern/curl_api.h"

#ifdef __linux__
#include "tolvern/shared_library.h"
#endif

namespace tolvern::http {

namespace {

CurlApi load() {
    CurlApi api{};
#ifdef __linux__
    // Static because the pointers in the table are valid only while the library stays loaded.
    static const SharedLibrary lib({"libcurl.so.4"});
// decltype takes the type from curl.h without needing the symbol at link time; #symbol turns the
// same name into the lookup text, so the two cannot differ.
#define ORVANTA_CURL(member, symbol) api.member = lib.function<decltype(&::symbol)>(#symbol)
#else
#define ORVANTA_CURL(member, symbol) api.member = &::symbol
#endif
    ORVANTA_CURL(easy_init, curl_easy_init);
    ORVANTA_CURL(easy_cleanup, curl_easy_cleanup);
    ORVANTA_CURL(easy_setopt, curl_easy_setopt);
    ORVANTA_CURL(easy_getinfo, curl_easy_getinfo);
    ORVANTA_CURL(easy_strerror, curl_easy_strerror);
    ORVANTA_CURL(multi_init, curl_multi_init);
    ORVANTA_CURL(multi_cleanup, curl_multi_cleanup);
    ORVANTA_CURL(multi_add_handle, curl_multi_add_handle);
    ORVANTA_CURL(multi_remove_handle, curl_multi_remove_handle);
    ORVANTA_CURL(multi_perform, curl_multi_perform);
    ORVANTA_CURL(multi_poll, curl_multi_poll);
    ORVANTA_CURL(multi_info_read, curl_multi_info_read);
    ORVANTA_CURL(multi_strerror, curl_multi_strerror);
    ORVANTA_CURL(slist_append, curl_slist_append);
    ORVANTA_CURL(slist_free_all, curl_slist_free_all);
    ORVANTA_CURL(mime_init, curl_mime_init);
    ORVANTA_CURL(mime_free, curl_mime_free);
    ORVANTA_CURL(mime_addpart, curl_mime_addpart);
    ORVANTA_CURL(mime_name, curl_mime_name);
    ORVANTA_CURL(mime_data, curl_mime_data);
    ORVANTA_CURL(mime_filedata, curl_mime_filedata);
    ORVANTA_CURL(mime_filename, curl_mime_filename);
    ORVANTA_CURL(mime_type, curl_mime_type);
#undef ORVANTA_CURL
#ifdef __linux__
    // Kept out of the table, since it is called only here.
    const auto global_init = lib.function<decltype(&::curl_global_init)>("curl_global_init");
#else
    const auto global_init = &::curl_global_init;
#endif
    global_init(CURL_GLOBAL_DEFAULT);
    return api;
}

}  // namespace

const CurlApi& curl_api() {
    // A throwing initialiser leaves the static unset: the next call tries again.
    static const CurlApi api = load();
    return api;
}

}  // namespace tolvern::http
