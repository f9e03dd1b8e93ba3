/*
 * Converts the configuration between its record and its JSON file, and applies the rules for old
 * files, demonstration data and history. One list of keys, visit_config, drives the counter, the
 * reader and the writer, so loading and saving agree on names and order. Loading parses the text,
 * checks its outer shape, then visits a default record; a failure at any step moves the file aside
 * and leaves the defaults with a message. Saving builds the full text first and then hands it to
 * the private file writer.
 */
#include "config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "common/paths.h"

namespace norvo {

namespace {

// The configuration's keys in file order, for every visitor below. A template on
// the record's constness so one list serves reading and writing.
template <class V, class C>
void visit_config(V &v, C &c)
{
    // The order matters beyond looks: a file in array form is matched by position, so a key
    // inserted in the middle would shift every value after it. A new key belongs at the end.
    v.field("account", c.account);
    v.field("accounts", c.accounts);
    v.field("active_line", c.active_line);
    v.field("history", c.history);
    v.field("contacts", c.contacts);
    v.field("sms_threads", c.sms_threads);
    v.field("ringtone", c.ringtone);
    v.field("ringtone_volume", c.ringtone_volume);
    v.field("ringtone_enabled", c.ringtone_enabled);
    v.field("audio_output", c.audio_output);
    v.field("audio_input", c.audio_input);
}

struct KeyCounter {
    size_t count = 0;
    template <class T>
    void field(const char *, const T &) { ++count; }
};

// Counts by visiting a default record, so the limit on array files follows visit_config when a key
// is added.
size_t config_key_count()
{
    KeyCounter counter;
    const SavedConfig defaults;
    visit_config(counter, defaults);
    return counter.count;
}

// Reads each key that is present, from an object or from an array in key order;
// an absent key keeps the default the record was built with.
class ConfigReader {
public:
    // Only a reference is kept, so the parsed document must outlive the reader.
    explicit ConfigReader(const Json &j) : j_(j) {}
    std::optional<std::string> error;

    template <class T>
    void field(const char *key, T &out)
    {
        const Json *value = next(key);
        // The first error stays and later fields are skipped, so the message names the earliest
        // bad key in visiting order.
        if (!value || error)
            return;
        if (auto e = json_detail::read_value(*value, out))
            error = "champ " + json_detail::quoted(key) + " : " + *e;
    }

    // A ringtone is stored by its preset's name.
    void field(const char *key, RingtonePreset &out)
    {
        // This overload is chosen over the template for a RingtonePreset because a non-template
        // function wins when both match exactly.
        const Json *value = next(key);
        if (!value || error)
            return;
        auto preset = read_ringtone_preset(*value);
        if (preset.ok())
            out = preset.value();
        else
            error = "champ " + json_detail::quoted(key) + " : " + preset.error();
    }

private:
    const Json *next(const char *key)
    {
        // Each call takes one element, so fields must be visited in file order. An array of three
        // values fills account, accounts and active_line, then gives null for the rest, which keep
        // their defaults.
        if (j_.is_array())
            return index_ < j_.size() ? &j_[index_++] : nullptr;
        const auto it = j_.find(key);
        // A key present with a JSON null is still returned and goes through the field's own
        // reader; only a missing key counts as absent.
        return it != j_.end() ? &*it : nullptr;
    }

    const Json &j_;
    size_t index_ = 0;
};

using OrderedJson = nlohmann::ordered_json;

OrderedJson to_file_value(const std::string &s) { return s; }
// bool is also an integral type; being a non-template, this overload wins over the integer one
// below.
OrderedJson to_file_value(bool b) { return b; }
OrderedJson to_file_value(RingtonePreset preset) { return std::string(preset.name()); }

template <class T>
    requires std::is_integral_v<T>
OrderedJson to_file_value(T n)
{
    return n;
}

// Records are written by their own to_json, keys in their declared order.
template <class T>
OrderedJson to_file_value(const std::optional<T> &v)
{
    // An absent value is written as null, so the key stays in the file.
    return v ? to_json(*v) : OrderedJson(nullptr);
}

template <class T>
OrderedJson to_file_value(const std::vector<T> &items)
{
    // Made an array explicitly because a default JSON value is null, which is what an empty list
    // would otherwise be written as.
    OrderedJson list = OrderedJson::array();
    for (const auto &item : items)
        list.push_back(to_json(item));
    return list;
}

// The ordered JSON type keeps insertion order, so the file follows visit_config instead of being
// sorted by key.
struct ConfigWriter {
    OrderedJson out = OrderedJson::object();
    template <class T>
    void field(const char *key, const T &value) { out[key] = to_file_value(value); }
};

// Moves a file the program cannot use out of the way of the next save, keeping
// its bytes for the user (or support) to recover lines and history from.
std::string set_aside(const std::string &path, const std::string &cause)
{
    const std::string bad = path + ".bad";
    std::string problem = "Configuration illisible (" + cause + ") : réglages par défaut utilisés";
    // rename replaces an earlier ".bad" file, so only the latest unusable file is kept.
    if (std::rename(path.c_str(), bad.c_str()) != 0)
        return problem + " ; l'ancien fichier n'a pas pu être mis de côté (" + std::strerror(errno) + ")";
    // It may hold credentials and may come from a time when files were not private.
    // Only a plain file: a link would pass the mode on to whatever it points at.
    struct stat st {};
    if (lstat(bad.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        chmod(bad.c_str(), 0600);
    return problem + ", ancien fichier conservé dans « " + bad + " »";
}

}  // namespace

// The keys must match those describe() reads: a contact missing one of them makes the whole file
// fail at the next load.
nlohmann::ordered_json to_json(const BlfContact &c)
{
    OrderedJson j = OrderedJson::object();
    j["ext"] = c.ext;
    j["name"] = c.name;
    j["role"] = c.role;
    j["status"] = c.status;
    return j;
}

Result<SavedConfig> parse_saved_config(std::string_view text)
{
    auto parsed = parse_json_strict(text);
    if (!parsed.ok())
        return Failure{parsed.error()};
    const Json &j = parsed.value();
    if (j.is_array()) {
        const size_t keys = config_key_count();
        // Checked up front because the reader never looks past the last known key and would
        // silently ignore extra values.
        if (j.size() > keys)
            return Failure{"liste de " + std::to_string(j.size()) + " valeurs, au plus " +
                           std::to_string(keys) + " attendues"};
    } else if (!j.is_object()) {
        return Failure{"objet attendu, " + json_detail::type_name(j) + " trouvé"};
    }
    SavedConfig config;
    ConfigReader reader(j);
    visit_config(reader, config);
    // Fields before the bad one are already filled by now; returning the failure discards that
    // partial record.
    if (reader.error)
        return Failure{*reader.error};
    return config;
}

std::string config_file_text(const SavedConfig &config)
{
    ConfigWriter writer;
    visit_config(writer, config);
    // The replace handler matters: with the default one, dump throws on text that is not valid
    // UTF-8, and the save would be lost.
    return writer.out.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

LoadedConfig load_config_file(const std::string &path)
{
    LoadedConfig loaded;
    std::string text;
    if (!read_whole_file(path, text)) {
        // errno must be read before any other call can change it. ENOENT is an ordinary first
        // start and leaves problem empty. Other causes are copied into a string before set_aside
        // runs its own rename.
        if (errno != ENOENT)
            loaded.problem = set_aside(path, std::strerror(errno));
        return loaded;
    }
    auto parsed = parse_saved_config(text);
    if (parsed.ok())
        loaded.config = std::move(parsed.value());
    else
        loaded.problem = set_aside(path, parsed.error());
    return loaded;
}

bool save_config_file(const SavedConfig &config, const std::string &path)
{
    return write_private_file(path, config_file_text(config));
}

void migrate_legacy_account(SavedConfig &config)
{
    // Existing lines take priority: the old account is then left where it is. A second call
    // changes nothing.
    if (!config.accounts.empty() || !config.account)
        return;
    config.accounts.push_back(std::move(*config.account));
    // Moving the value out leaves the optional engaged, so without this reset a hollow account
    // would still be saved.
    config.account.reset();
}

std::vector<BlfContact> seeded_contacts()
{
    return {
        {"100", "Aurore · Administration", "Poste interne", "Disponible"},
        {"101", "Gaspard · Direction & TI", "Poste interne", "En ligne"},
        {"102", "Ventes & Soutien", "Poste interne", "Disponible"},
        {"600", "Réception générale", "Groupe d'appels", "Département"},
        {"*97", "Messagerie vocale", "Boîte vocale Norvo", "Service"},
    };
}

std::vector<SmsThread> seeded_sms_threads()
{
    // Values follow the member order: name, number, unread count, then messages as outgoing flag,
    // text and time.
    return {
        {"Garage Dufour & Fils", "418 555-0142", 0,
         {
             {false, "Bonjour, avez-vous bien reçu notre confirmation pour l'installation des 3 postes ?",
              "14 h 15"},
             {true, "Oui, tout est prêt et configuré sur votre domaine PBX. Vous pouvez brancher les téléphones !",
              "14 h 18"},
         }},
        {"Clinique Dentaire des Saules", "418 555-0187", 1,
         {
             {false, "Pouvez-vous nous rappeler concernant l'horaire des jours fériés du menu vocal ?", "16 h 40"},
         }},
    };
}

void seed_demo_data(SavedConfig &config)
{
    // Each list is tested separately, so a user's own contacts are kept even when the SMS list
    // gets its seeds.
    if (config.contacts.empty())
        config.contacts = seeded_contacts();
    if (config.sms_threads.empty())
        config.sms_threads = seeded_sms_threads();
}

void add_history_entry(SavedConfig &config, CallHistoryEntry entry)
{
    config.history.insert(config.history.begin(), std::move(entry));
    // With 100 entries held, the insertion makes 101 and the resize drops the last, which is the
    // oldest. A longer history read from a file is cut to 100 here as well, at the first new call.
    if (config.history.size() > MAX_HISTORY)
        config.history.resize(MAX_HISTORY);
}

}  // namespace norvo
