// Strict JSON reading on nlohmann/json.
//
// parse_json_strict refuses a key given twice in one object. read_record fills a
// plain record from a JSON object (unknown keys ignored) or from an array holding
// the values in the record's key order. A record opts in with a free function
// found by argument-dependent lookup:
//
//     template <class V> void describe(V &v, SipAccount &a)
//     {
//         v.field("user", a.user);                     // required
//         v.field("volume", a.volume, Need::Defaulted); // keeps its default when absent
//     }
//
// Field types: std::string, bool, integers (range-checked), double, std::optional<T>
// (null gives nothing), std::vector<T>, and records. Messages are French and name the
// field, ready to follow a prefix such as "Réponse invalide : ".
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace norvo {

using Json = nlohmann::json;

enum class Need { Required, Defaulted };

Result<Json> parse_json_strict(std::string_view text);

namespace json_detail {

// Counts a record's fields, for the array form's length check.
struct FieldCounter {
    size_t required = 0;
    size_t total = 0;
    template <class T>
    void field(const char *, T &, Need need = Need::Required)
    {
        ++total;
        if (need == Need::Required)
            ++required;
    }
};

template <class T>
concept Record = requires(FieldCounter &v, T &t) { describe(v, t); };

std::string type_name(const Json &j);
std::string quoted(std::string_view key);

template <class T>
std::optional<std::string> read_value(const Json &j, T &out);

template <class T>
std::optional<std::string> read_integer(const Json &j, T &out)
{
    if (j.is_number_unsigned()) {
        const auto v = j.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return "nombre hors limites : " + j.dump();
        out = static_cast<T>(v);
        return std::nullopt;
    }
    if (j.is_number_integer()) {
        const auto v = j.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            return "nombre hors limites : " + j.dump();
        } else {
            if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                return "nombre hors limites : " + j.dump();
            out = static_cast<T>(v);
            return std::nullopt;
        }
    }
    return "nombre entier attendu, " + type_name(j) + " trouvé";
}

// Reads each field of a record from an object or from an array in key order.
class FieldReader {
public:
    explicit FieldReader(const Json &j) : j_(j) {}
    std::optional<std::string> error;

    template <class T>
    void field(const char *key, T &out, Need need = Need::Required)
    {
        if (error)
            return;
        const Json *value = nullptr;
        if (j_.is_array()) {
            if (index_ < j_.size())
                value = &j_[index_];
            ++index_;
        } else {
            const auto it = j_.find(key);
            if (it != j_.end())
                value = &*it;
        }
        if (!value) {
            if (need == Need::Required)
                error = "champ manquant : " + quoted(key);
            return;
        }
        if (auto e = read_value(*value, out))
            error = "champ " + quoted(key) + " : " + *e;
    }

private:
    const Json &j_;
    size_t index_ = 0;
};

template <class T>
std::optional<std::string> read_value(const Json &j, T &out)
{
    if constexpr (std::is_same_v<T, std::string>) {
        if (!j.is_string())
            return "texte attendu, " + type_name(j) + " trouvé";
        out = j.get_ref<const std::string &>();
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!j.is_boolean())
            return "booléen attendu, " + type_name(j) + " trouvé";
        out = j.get<bool>();
        return std::nullopt;
    } else if constexpr (std::is_integral_v<T>) {
        return read_integer(j, out);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!j.is_number())
            return "nombre attendu, " + type_name(j) + " trouvé";
        out = j.get<T>();
        return std::nullopt;
    } else if constexpr (requires { typename T::value_type; out.has_value(); }) {
        if (j.is_null()) {
            out.reset();
            return std::nullopt;
        }
        typename T::value_type v{};
        if (auto e = read_value(j, v))
            return e;
        out = std::move(v);
        return std::nullopt;
    } else if constexpr (requires { typename T::value_type; out.push_back(typename T::value_type{}); }) {
        if (!j.is_array())
            return "liste attendue, " + type_name(j) + " trouvé";
        T items;
        items.reserve(j.size());
        for (size_t i = 0; i < j.size(); ++i) {
            typename T::value_type v{};
            if (auto e = read_value(j[i], v))
                return "élément " + std::to_string(i) + " : " + *e;
            items.push_back(std::move(v));
        }
        out = std::move(items);
        return std::nullopt;
    } else {
        static_assert(Record<T>, "no JSON reading for this type");
        if (j.is_array()) {
            FieldCounter counter;
            describe(counter, out);
            if (j.size() < counter.required)
                return "liste de " + std::to_string(j.size()) + " valeurs, " +
                       std::to_string(counter.required) + " attendues";
            if (j.size() > counter.total)
                return "liste de " + std::to_string(j.size()) + " valeurs, au plus " +
                       std::to_string(counter.total) + " attendues";
        } else if (!j.is_object()) {
            return "objet attendu, " + type_name(j) + " trouvé";
        }
        FieldReader reader(j);
        describe(reader, out);
        return reader.error;
    }
}

}  // namespace json_detail

// Reads a record (or any supported type) from a parsed value. Fields declared
// Defaulted keep the value the record was default-constructed with.
template <class T>
Result<T> read_json(const Json &j)
{
    T out{};
    if (auto e = json_detail::read_value(j, out))
        return Failure{*e};
    return out;
}

// parse_json_strict, then read_json.
template <class T>
Result<T> parse_json_as(std::string_view text)
{
    auto parsed = parse_json_strict(text);
    if (!parsed.ok())
        return Failure{parsed.error()};
    return read_json<T>(parsed.value());
}

}  // namespace norvo
