#pragma once

#include "project/PropertyList.h"

#include <QString>
#include <cstring>
#include <optional>

#include <plist/plist.h>

// Typed reads of parsed libplist nodes, for the readers of Info.plists, profiles and entitlements.
// Each answers nothing when the node is missing or of another type.
namespace corvane::propertylist {

inline plist_t asNode(const Node& node)
{
    return static_cast<plist_t>(node.get());
}

inline plist_t child(plist_t dictionary, const char* key)
{
    if (!dictionary || plist_get_node_type(dictionary) != PLIST_DICT)
        return nullptr;
    return plist_dict_get_item(dictionary, key);
}

// The text of a string node. libplist keeps a NUL byte that a hostile file puts into a string
// (and its plist_get_string_val asserts there is none, aborting the process); such a string is
// no value of a real file and reads as absent.
inline std::optional<QString> stringValue(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    uint64_t length = 0;
    const char* value = plist_get_string_ptr(node, &length);
    if (!value || std::memchr(value, '\0', std::size_t(length)))
        return std::nullopt;
    return QString::fromUtf8(value, qsizetype(length));
}

inline std::optional<bool> boolValue(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_BOOLEAN)
        return std::nullopt;
    uint8_t value = 0;
    plist_get_bool_val(node, &value);
    return value != 0;
}

} // namespace corvane::propertylist
