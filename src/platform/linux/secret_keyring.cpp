// libsecret implementation of the keyring port.
#include "platform/linux/secret_keyring.h"

#include <libsecret/secret.h>

#include <string>

namespace lark::platform {

namespace {

// Built once on first use; items are matched on the "service" and "account" string attributes, and
// the null entry ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema s = {"app.tamrick.desktop.Secret",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// The table stores pointers into this object's own strings rather than copies, so it is valid only
// while this Attrs lives; the keys are static literals.
struct Attrs {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  std::string service, account;
  Attrs(std::string_view s, std::string_view a) : service(s), account(a) {
    g_hash_table_insert(table, const_cast<char*>("service"), service.data());
    g_hash_table_insert(table, const_cast<char*>("account"), account.data());
  }
  ~Attrs() { g_hash_table_unref(table); }
};

// Takes ownership of `err` and frees it. An is-locked error or a cancelled prompt maps to Locked,
// and everything else maps to Failed; a null error gives Failed with no detail.
KeyringResult from_error(GError* err) {
  KeyringResult r;
  r.status = KeyringStatus::Failed;
  if (err) {
    if ((err->domain == SECRET_ERROR && err->code == SECRET_ERROR_IS_LOCKED) ||
        g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      r.status = KeyringStatus::Locked;
    }
    r.detail = err->message;
    g_error_free(err);
  }
  return r;
}

// The items for (service, account) without unlocking anything; loads secrets
// of unlocked items when `load` is set.
GList* find_items(SecretService* svc, const Attrs& attrs, bool load, GError** err) {
  // SECRET_SEARCH_ALL returns every match instead of one, and because no unlock flag is set the
  // search never prompts.
  int flags = SECRET_SEARCH_ALL;
  if (load) flags |= SECRET_SEARCH_LOAD_SECRETS;
  return secret_service_search_sync(svc, schema(), attrs.table, static_cast<SecretSearchFlags>(flags), nullptr, err);
}

class SecretKeyring : public Keyring {
 public:
  KeyringResult lookup(std::string_view service, std::string_view account) override {
    GError* err = nullptr;
    // Opening a session is needed to transfer secrets, which lookup loads while remove does not.
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
    if (!svc) return from_error(err);
    Attrs attrs(service, account);
    GList* items = find_items(svc, attrs, true, &err);
    g_object_unref(svc);
    if (err) return from_error(err);
    KeyringResult r;
    r.status = KeyringStatus::NotFound;
    // The first unlocked item with a secret wins; a locked item seen earlier sets Locked, which a
    // later readable item overrides with Ok. An empty result stays NotFound.
    for (GList* l = items; l; l = l->next) {
      auto* item = SECRET_ITEM(l->data);
      if (secret_item_get_locked(item)) {
        r.status = KeyringStatus::Locked;
        continue;
      }
      SecretValue* value = secret_item_get_secret(item);
      if (!value) {
        r.status = KeyringStatus::Locked;
        continue;
      }
      gsize len = 0;
      const gchar* bytes = secret_value_get(value, &len);
      r.secret = core::SecureBytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes), len));
      secret_value_unref(value);  // libsecret wipes its copy when the last reference goes
      r.status = KeyringStatus::Ok;
      break;
    }
    g_list_free_full(items, g_object_unref);
    return r;
  }

  KeyringResult store(std::string_view service, std::string_view account,
                      std::span<const std::uint8_t> secret) override {
    Attrs attrs(service, account);
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), "application/octet-stream");
    GError* err = nullptr;
    // Stores into the default collection under this label; an item with the same attributes is
    // expected to be replaced rather than duplicated.
    gboolean ok = secret_password_storev_binary_sync(schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                                                     "Larkspindle saved sign-in key", value, nullptr, &err);
    secret_value_unref(value);
    if (!ok) return from_error(err);
    KeyringResult r;
    r.status = KeyringStatus::Ok;
    return r;
  }

  KeyringResult remove(std::string_view service, std::string_view account) override {
    GError* err = nullptr;
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
    if (!svc) return from_error(err);
    Attrs attrs(service, account);
    GList* items = find_items(svc, attrs, false, &err);
    g_object_unref(svc);
    if (err) return from_error(err);
    KeyringResult r;
    // Any match starts as Ok. A locked match sets Locked but the rest are still deleted, and a
    // failed delete replaces the whole result with that error.
    r.status = items ? KeyringStatus::Ok : KeyringStatus::NotFound;
    for (GList* l = items; l; l = l->next) {
      auto* item = SECRET_ITEM(l->data);
      if (secret_item_get_locked(item)) {
        r.status = KeyringStatus::Locked;
        continue;
      }
      if (!secret_item_delete_sync(item, nullptr, &err)) {
        r = from_error(err);
        // from_error freed the error, so the pointer is reset before the next delete reuses it.
        err = nullptr;
      }
    }
    g_list_free_full(items, g_object_unref);
    return r;
  }
};

}  // namespace

std::shared_ptr<Keyring> make_secret_keyring() { return std::make_shared<SecretKeyring>(); }

}  // namespace lark::platform
