// The Secret Service (GNOME Keyring, KWallet...) through libsecret.
//
// It never shows a prompt: the service object used here refuses every
// prompt the Secret Service asks for, so a locked collection is a plain
// failure of the read or write instead of a window popping up in front of
// the employee.
#include <libsecret/secret.h>

#include <stdexcept>

#include "nostrel/signin/vault_backend.h"

namespace nostrel::auth {

namespace {

struct QuietService {
    SecretService parent;
};
struct QuietServiceClass {
    SecretServiceClass parent_class;
};

constexpr const char* REFUSED = "the credential store asked for a prompt";

GVariant* refuse_prompt_sync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*,
                             GError** error) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, REFUSED);
    return nullptr;
}

void refuse_prompt_async(SecretService* self, SecretPrompt*, const GVariantType*, GCancellable*,
                         GAsyncReadyCallback callback, gpointer user_data) {
    GTask* task = g_task_new(self, nullptr, callback, user_data);
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "%s", REFUSED);
    g_object_unref(task);
}

GVariant* refuse_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void quiet_class_init(gpointer klass, gpointer) {
    auto* c = static_cast<SecretServiceClass*>(klass);
    c->prompt_sync = refuse_prompt_sync;
    c->prompt_async = refuse_prompt_async;
    c->prompt_finish = refuse_prompt_finish;
}

GType quiet_service_type() {
    static const GType type = g_type_register_static_simple(
        SECRET_TYPE_SERVICE, "OrvantaQuietSecretService", sizeof(QuietServiceClass),
        quiet_class_init, sizeof(QuietService), nullptr, GTypeFlags(0));
    return type;
}

const SecretSchema* schema() {
    static const SecretSchema s = [] {
        SecretSchema x{};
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
    std::string text = std::string(what) + (error ? std::string(": ") + error->message : "");
    if (error) {
        g_error_free(error);
    }
    throw std::runtime_error(text);
}

struct Attributes {
    GHashTable* table;
    Attributes(const std::string& service, const std::string& account)
        : table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>("service"),
                            const_cast<char*>(service.c_str()));
        g_hash_table_insert(table, const_cast<char*>("account"),
                            const_cast<char*>(account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
};

class SecretServiceVault : public VaultBackend {
public:
    std::optional<std::string> get_password(const std::string& service,
                                            const std::string& account) override {
        auto s = open();
        Attributes attrs(service, account);
        GError* error = nullptr;
        SecretValue* value =
            secret_service_lookup_sync(s.get(), schema(), attrs.table, nullptr, &error);
        if (error) {
            fail(error, "lookup");
        }
        if (!value) {
            return std::nullopt;
        }
        const gchar* text = secret_value_get_text(value);
        std::optional<std::string> out;
        if (text) {
            out = text;
        }
        secret_value_unref(value);
        if (!out) {
            throw std::runtime_error("the stored item is not text");
        }
        return out;
    }

    void set_password(const std::string& service, const std::string& account,
                      const std::string& text) override {
        auto s = open();
        Attributes attrs(service, account);
        SecretValue* value = secret_value_new(text.c_str(), gssize(text.size()), "text/plain");
        GError* error = nullptr;
        gboolean ok =
            secret_service_store_sync(s.get(), schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                                      service.c_str(), value, nullptr, &error);
        secret_value_unref(value);
        if (!ok || error) {
            fail(error, "store");
        }
    }

    void delete_password(const std::string& service, const std::string& account) override {
        auto s = open();
        Attributes attrs(service, account);
        GError* error = nullptr;
        secret_service_clear_sync(s.get(), schema(), attrs.table, nullptr, &error);
        if (error) {
            fail(error, "clear");
        }
    }

private:
    struct Unref {
        void operator()(SecretService* s) const { g_object_unref(s); }
    };
    // A service object of our own type (not the shared one), so that its
    // prompts are refused; opened for each operation.
    std::unique_ptr<SecretService, Unref> open() {
        GError* error = nullptr;
        SecretService* s = secret_service_open_sync(quiet_service_type(), nullptr,
                                                    SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (!s) {
            fail(error, "connect");
        }
        return std::unique_ptr<SecretService, Unref>(s);
    }
};

}  // namespace

std::unique_ptr<VaultBackend> system_vault_backend() {
    return std::make_unique<SecretServiceVault>();
}

}  // namespace nostrel::auth
