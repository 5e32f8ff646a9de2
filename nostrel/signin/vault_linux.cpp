// The Secret Service (GNOME Keyring, KWallet...) through libsecret.
//
// It never shows a prompt: the service object used here refuses every
// prompt the Secret Service asks for, so a locked collection is a plain
// failure of the read or write instead of a window popping up in front of
// the employee.
#include <libsecret/secret.h>

#include <stdexcept>

#include "nostrel/signin/vault_backend.h"
#include "tolvern/shared_library.h"

namespace nostrel::auth {

namespace {

// libsecret and the GLib calls made with it, opened on the first use of the
// store instead of at start (it brings GIO, D-Bus and libgcrypt with it). The
// GLib functions come through libsecret's own dependencies.
struct SecretApi {
    // decltype only takes the type from the header and creates no link-time reference, so the
    // program starts without the library present. The pointers are filled in by load_secret.
    decltype(&::secret_service_get_type) service_get_type;
    decltype(&::secret_service_open_sync) service_open_sync;
    decltype(&::secret_service_lookup_sync) service_lookup_sync;
    decltype(&::secret_service_store_sync) service_store_sync;
    decltype(&::secret_service_clear_sync) service_clear_sync;
    decltype(&::secret_value_new) value_new;
    decltype(&::secret_value_get_text) value_get_text;
    decltype(&::secret_value_unref) value_unref;
    decltype(&::g_io_error_quark) io_error_quark;
    decltype(&::g_set_error_literal) set_error_literal;
    decltype(&::g_error_free) error_free;
    decltype(&::g_task_new) task_new;
    decltype(&::g_task_return_new_error) task_return_new_error;
    decltype(&::g_task_propagate_pointer) task_propagate_pointer;
    decltype(&::g_object_unref) object_unref;
    decltype(&::g_type_register_static_simple) type_register_static_simple;
    decltype(&::g_hash_table_new) hash_table_new;
    decltype(&::g_hash_table_insert) hash_table_insert;
    decltype(&::g_hash_table_unref) hash_table_unref;
    decltype(&::g_str_hash) str_hash;
    decltype(&::g_str_equal) str_equal;
};

SecretApi load_secret() {
    // Static, because the pointers copied into the table lead into this library and it has to stay
    // loaded as long as they are used.
    static const tolvern::SharedLibrary lib({"libsecret-1.so.0"});
    SecretApi api{};
// One symbol name gives both the pointer type and the string looked up, so the two cannot drift
// apart.
#define ORVANTA_SECRET(member, symbol) api.member = lib.function<decltype(&::symbol)>(#symbol)
    ORVANTA_SECRET(service_get_type, secret_service_get_type);
    ORVANTA_SECRET(service_open_sync, secret_service_open_sync);
    ORVANTA_SECRET(service_lookup_sync, secret_service_lookup_sync);
    ORVANTA_SECRET(service_store_sync, secret_service_store_sync);
    ORVANTA_SECRET(service_clear_sync, secret_service_clear_sync);
    ORVANTA_SECRET(value_new, secret_value_new);
    ORVANTA_SECRET(value_get_text, secret_value_get_text);
    ORVANTA_SECRET(value_unref, secret_value_unref);
    ORVANTA_SECRET(io_error_quark, g_io_error_quark);
    ORVANTA_SECRET(set_error_literal, g_set_error_literal);
    ORVANTA_SECRET(error_free, g_error_free);
    ORVANTA_SECRET(task_new, g_task_new);
    ORVANTA_SECRET(task_return_new_error, g_task_return_new_error);
    ORVANTA_SECRET(task_propagate_pointer, g_task_propagate_pointer);
    ORVANTA_SECRET(object_unref, g_object_unref);
    ORVANTA_SECRET(type_register_static_simple, g_type_register_static_simple);
    ORVANTA_SECRET(hash_table_new, g_hash_table_new);
    ORVANTA_SECRET(hash_table_insert, g_hash_table_insert);
    ORVANTA_SECRET(hash_table_unref, g_hash_table_unref);
    ORVANTA_SECRET(str_hash, g_str_hash);
    ORVANTA_SECRET(str_equal, g_str_equal);
#undef ORVANTA_SECRET
    return api;
}

// Throws tolvern::LibraryMissing when libsecret cannot be loaded; a later
// call tries again.
const SecretApi& secret() {
    static const SecretApi api = load_secret();
    return api;
}

// GObject treats a pointer to the instance as a pointer to its parent, so the parent must stay the
// first member. The same holds for the class structure below.
struct QuietService {
    SecretService parent;
};
struct QuietServiceClass {
    SecretServiceClass parent_class;
};

constexpr const char* REFUSED = "the credential store asked for a prompt";

// Stands in for libsecret's blocking prompt. By GLib convention a null result with the error set
// is a failure, so the operation that needed the prompt ends there.
GVariant* refuse_prompt_sync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*,
                             GError** error) {
    secret().set_error_literal(error, secret().io_error_quark(), G_IO_ERROR_PERMISSION_DENIED,
                               REFUSED);
    return nullptr;
}

// The asynchronous form must still complete, or the caller would wait forever: a task is made,
// finished at once with the error, and delivered to the callback. The task keeps itself alive
// until delivery, so the reference from task_new is dropped here.
void refuse_prompt_async(SecretService* self, SecretPrompt*, const GVariantType*, GCancellable*,
                         GAsyncReadyCallback callback, gpointer user_data) {
    GTask* task = secret().task_new(self, nullptr, callback, user_data);
    // The text goes in as an argument to "%s", since this function expects a printf format.
    secret().task_return_new_error(task, secret().io_error_quark(), G_IO_ERROR_PERMISSION_DENIED,
                                   "%s", REFUSED);
    secret().object_unref(task);
}

// The result is the task made in refuse_prompt_async; propagating it yields null and hands its
// error to the caller.
GVariant* refuse_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
    return static_cast<GVariant*>(
        secret().task_propagate_pointer(reinterpret_cast<GTask*>(result), error));
}

// GObject runs this when the class is first set up, after copying the parent's method table, so
// everything but the three prompt methods keeps libsecret's behaviour.
void quiet_class_init(gpointer klass, gpointer) {
    auto* c = static_cast<SecretServiceClass*>(klass);
    c->prompt_sync = refuse_prompt_sync;
    c->prompt_async = refuse_prompt_async;
    c->prompt_finish = refuse_prompt_finish;
}

// A type name can be registered only once in a process, so the result is kept in a static. Asking
// for the parent type first makes sure it is registered. There is no instance initialiser because
// QuietService adds no fields.
GType quiet_service_type() {
    static const GType type = secret().type_register_static_simple(
        secret().service_get_type(), "OrvantaQuietSecretService", sizeof(QuietServiceClass),
        quiet_class_init, sizeof(QuietService), nullptr, GTypeFlags(0));
    return type;
}

const SecretSchema* schema() {
    static const SecretSchema s = [] {
        // Zeroing ends the attribute list: the entry after "account" has a null name, which
        // libsecret takes as the end.
        SecretSchema x{};
        // With SECRET_SCHEMA_NONE this name is part of the match, so changing it would leave items
        // already stored unfound. The attribute names must equal the keys that Attributes inserts.
        x.name = "org.orvanta.Rec.SSO";
        x.flags = SECRET_SCHEMA_NONE;
        x.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        x.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return x;
    }();
    return &s;
}

// Owns a GError; throws its message.
[[noreturn]] void fail(GError* error, const char* what) {
    // The message belongs to the GError, so it is copied before the error is freed. With a null
    // error the text is just the operation, such as "store".
    std::string text = std::string(what) + (error ? std::string(": ") + error->message : "");
    if (error) {
        secret().error_free(error);
    }
    throw std::runtime_error(text);
}

// The table stores bare pointers and has no functions to free keys or values. The two strings must
// therefore outlive it; the vault methods meet this by passing their own parameters to a local
// object.
struct Attributes {
    GHashTable* table;
    Attributes(const std::string& service, const std::string& account)
        : table(secret().hash_table_new(secret().str_hash, secret().str_equal)) {
        secret().hash_table_insert(table, const_cast<char*>("service"),
                                   const_cast<char*>(service.c_str()));
        secret().hash_table_insert(table, const_cast<char*>("account"),
                                   const_cast<char*>(account.c_str()));
    }
    ~Attributes() { secret().hash_table_unref(table); }
};

class SecretServiceVault : public VaultBackend {
public:
    std::optional<std::string> get_password(const std::string& service,
                                            const std::string& account) override {
        auto s = open();
        Attributes attrs(service, account);
        GError* error = nullptr;
        SecretValue* value =
            secret().service_lookup_sync(s.get(), schema(), attrs.table, nullptr, &error);
        // Checked before the value, because null without an error means that no item matches,
        // which is a normal answer.
        if (error) {
            fail(error, "lookup");
        }
        if (!value) {
            return std::nullopt;
        }
        // The text belongs to the value, so it is copied before value_unref. It is null when the
        // item's content type is not plain text.
        const gchar* text = secret().value_get_text(value);
        std::optional<std::string> out;
        if (text) {
            out = text;
        }
        // Released before the throw below, so the failing path does not leak it.
        secret().value_unref(value);
        if (!out) {
            throw std::runtime_error("the stored item is not text");
        }
        return out;
    }

    void set_password(const std::string& service, const std::string& account,
                      const std::string& text) override {
        auto s = open();
        Attributes attrs(service, account);
        // The value keeps its own copy of the text; "text/plain" is what lets get_password read it
        // back as text.
        SecretValue* value = secret().value_new(text.c_str(), gssize(text.size()), "text/plain");
        GError* error = nullptr;
        // An item with the same attributes is replaced, so a second store for one account leaves
        // one item. The service name doubles as the label that keyring managers show.
        gboolean ok =
            secret().service_store_sync(s.get(), schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                                        service.c_str(), value, nullptr, &error);
        // The reference is dropped before the result is examined, since fail throws.
        secret().value_unref(value);
        if (!ok || error) {
            fail(error, "store");
        }
    }

    void delete_password(const std::string& service, const std::string& account) override {
        auto s = open();
        Attributes attrs(service, account);
        GError* error = nullptr;
        // The boolean result is ignored on purpose: it is also false when nothing matched, which
        // is not an error for this method. Only a set GError counts.
        secret().service_clear_sync(s.get(), schema(), attrs.table, nullptr, &error);
        if (error) {
            fail(error, "clear");
        }
    }

private:
    struct Unref {
        void operator()(SecretService* s) const { secret().object_unref(s); }
    };
    // A service object of our own type (not the shared one), so that its
    // prompts are refused; opened for each operation.
    std::unique_ptr<SecretService, Unref> open() {
        GError* error = nullptr;
        // Naming our type here is what puts the refusing prompt methods to work. The flag sets up
        // the session through which secrets are passed to and from the store.
        SecretService* s = secret().service_open_sync(quiet_service_type(), nullptr,
                                                      SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (!s) {
            fail(error, "connect");
        }
        return std::unique_ptr<SecretService, Unref>(s);
    }
};

}  // namespace

// Loading here makes a missing library show up when the back end is created, before any read or
// write is tried.
std::unique_ptr<VaultBackend> system_vault_backend() {
    secret();  // a missing libsecret is a store that cannot be loaded
    return std::make_unique<SecretServiceVault>();
}

}  // namespace nostrel::auth
