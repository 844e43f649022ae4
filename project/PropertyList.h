#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

namespace corvane::propertylist {

struct NodeDeleter {
    void operator()(void* node) const;
};
// An owned libplist node (plist_t).
using Node = std::unique_ptr<void, NodeDeleter>;

// Parses an XML or binary property list; nothing when the bytes are neither. Lists nested deeper
// than any real Info.plist are refused before they reach libplist, whose parsers recurse once per
// level and would overflow the stack on a hostile file; so are binary lists whose shared or
// circular references would make libplist build more than kMaxNodes nodes (or never finish).
Node parse(const QByteArray& bytes);

// The string stored under `key` in a top-level dictionary; nothing when the list is no dictionary
// or the value is missing or not a string.
std::optional<QString> dictionaryString(const Node& root, const char* key);

// Deepest nesting of arrays and dictionaries we hand to libplist.
inline constexpr int kMaxNesting = 256;
// Most nodes a binary list may expand to (libplist copies an object once per reference to it);
// real Info.plists and provisioning profiles have hundreds.
inline constexpr qsizetype kMaxNodes = 1 << 20;

} // namespace corvane::propertylist
