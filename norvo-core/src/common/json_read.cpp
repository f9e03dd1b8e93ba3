/*
 * Parses JSON text into a Json value, refuses repeated keys and words failures in French with a
 * position when there is one. A callback follows the parser through the document and keeps a stack
 * of the keys seen in the objects still open. A repeated key leaves the parser as a private
 * exception, which parse_json_strict turns into a Failure along with the library's own errors.
 */
#include "common/json_read.h"

#include <algorithm>

namespace norvo {

namespace {

struct DuplicateKey {
    std::string key;
};

// Line and column (both from 1) of a byte offset, for parse messages.
std::string position_text(std::string_view text, size_t offset)
{
    // An error at the end of the input can point past the last byte.
    offset = std::min(offset, text.size());
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            // Columns count bytes, not characters: an "é" before the error adds two.
            ++column;
        }
    }
    return "ligne " + std::to_string(line) + ", colonne " + std::to_string(column);
}

}  // namespace

namespace json_detail {

std::string type_name(const Json &j)
{
    switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "objet";
    case Json::value_t::array: return "liste";
    case Json::value_t::string: return "texte";
    case Json::value_t::boolean: return "booléen";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "nombre entier";
    case Json::value_t::number_float: return "nombre";
    case Json::value_t::binary: return "données binaires";
    case Json::value_t::discarded: return "valeur invalide";
    }
    return "valeur";
}

std::string quoted(std::string_view key) { return "« " + std::string(key) + " »"; }

}  // namespace json_detail

Result<Json> parse_json_strict(std::string_view text)
{
    // One set of seen keys per open object; an object's keys are checked as they come.
    std::vector<std::vector<std::string>> open_objects;
    // Nested objects may reuse a key: {"a":{"a":1}} passes because the inner object has its own
    // list, while {"a":1,"a":2} throws at the second "a".
    const Json::parser_callback_t check = [&](int, Json::parse_event_t event, Json &parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case Json::parse_event_t::object_end:
            open_objects.pop_back();
            break;
        case Json::parse_event_t::key: {
            auto &seen = open_objects.back();
            const auto &key = parsed.get_ref<const std::string &>();
            if (std::find(seen.begin(), seen.end(), key) != seen.end())
                throw DuplicateKey{key};
            seen.push_back(key);
            break;
        }
        default:
            break;
        }
        // Returning false would drop the value from the result.
        return true;
    };
    try {
        // The last two arguments make the parser throw on bad input and treat comments as errors.
        return Json::parse(text.begin(), text.end(), check, true, false);
    } catch (const DuplicateKey &dup) {
        return Failure{"clé en double : " + json_detail::quoted(dup.key)};
    } catch (const Json::parse_error &e) {
        if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
            return Failure{"document JSON vide"};
        return Failure{"JSON mal formé (" + position_text(text, e.byte > 0 ? e.byte - 1 : 0) + ")"};
    } catch (const Json::exception &) {
        return Failure{"JSON mal formé"};
    }
}

}  // namespace norvo
